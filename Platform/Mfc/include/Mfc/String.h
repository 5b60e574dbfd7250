// CString: the programs' text type. Texts are bytes in the process's code page, which on this
// system is UTF-8; Japanese texts pass through unchanged. Case changes and case-insensitive
// comparison touch only ASCII letters, so a multibyte character is never split or altered.
#pragma once

#include "Mfc/Types.h"

#include <cstdarg>
#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char* text) : text_(text ? text : "") {}
    CString(const char* text, int length) : text_(text ? std::string(text, static_cast<size_t>(length)) : "") {}
    CString(std::string_view text) : text_(text) {}
    CString(const std::string& text) : text_(text) {}
    CString(char c, int count = 1) : text_(static_cast<size_t>(count > 0 ? count : 0), c) {}

    operator LPCSTR() const { return text_.c_str(); }
    LPCSTR GetString() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

    int GetLength() const { return static_cast<int>(text_.size()); }
    BOOL IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    char GetAt(int index) const { return text_.at(static_cast<size_t>(index)); }
    char operator[](int index) const { return GetAt(index); }
    void SetAt(int index, char c) { text_.at(static_cast<size_t>(index)) = c; }

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);
    // Text `id` of the string table in the user-interface language; FALSE (and the text left
    // as it was) when the table has no such text.
    BOOL LoadString(UINT id);

    CString& MakeUpper();
    CString& MakeLower();
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim() { return TrimRight().TrimLeft(); }
    int Replace(const char* from, const char* to);

    // Index of the first occurrence at or after `start`, -1 when there is none.
    int Find(const char* part, int start = 0) const;
    int Find(char c, int start = 0) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;

    // <0, 0, >0 as strcmp; CompareNoCase ignores the case of ASCII letters.
    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;

    // A writable buffer of at least `minLength` characters plus the terminator; ReleaseBuffer
    // takes the text back up to its terminator (or `length` characters when that is given).
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int length = -1);

    CString& operator=(const char* text) { text_ = text ? text : ""; return *this; }
    CString& operator+=(const CString& other) { text_ += other.text_; return *this; }
    CString& operator+=(const char* text) { text_ += text ? text : ""; return *this; }
    CString& operator+=(char c) { text_ += c; return *this; }

    friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.text_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? std::string(a) : std::string()) + b.text_); }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.text_ < b.text_; }

private:
    std::string text_;
};

// The narrow text type by its explicit name, as code that converts "to ANSI" writes it.
using CStringA = CString;
