// Run-time binding of a library by name: a table of rows, each naming a library, one of its
// functions, the variable that receives the entry point and the library version that first
// supplied the function. A program that binds its library this way starts, and can say what is
// missing, on a machine where the library is absent or older than the program.
#pragma once

#include "Mfc/String.h"
#include "Win32/Windows.h"

// One row of a binding table; a table ends with a row whose library name is empty.
struct ApiBindRow {
    const char* library;
    const char* function;
    FARPROC* entry;        // receives the entry point; null until bound (null in the end row)
    const char* version;   // the version text, a string-table id when 0xFFFF or less, or null
};

// Binds one function. 1 when the entry point was found; 0 otherwise, with the failure text in
// Message (in Japanese when the user's language is 1041). The library once loaded stays loaded.
int BindApiFunction(const char* Library, const char* Function, FARPROC* Entry, CString& Message, const char* Version);

// Binds every row of the table from Row up to its end row, going on after a failure. 1 when
// every row bound; 0 otherwise, with the text of the last row that failed in Message.
int BindApiTable(const ApiBindRow* Row, CString& Message);

// An entry point as a callable of its signature; empty until a binder fills `proc`.
template <typename Signature>
struct ApiEntry;

template <typename R, typename... Args>
struct ApiEntry<R(Args...)> {
    FARPROC proc = nullptr;
    R operator()(Args... args) const { return reinterpret_cast<R (*)(Args...)>(reinterpret_cast<void (*)()>(proc))(args...); }
    explicit operator bool() const { return proc != nullptr; }
};
