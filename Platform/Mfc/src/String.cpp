// CString operations.
#include "Mfc/String.h"

#include "Mfc/Resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Implements CString on the std::string text_, counting positions and lengths in bytes. Case and
// blanks are handled for ASCII alone, so the bytes of multi-byte UTF-8 characters pass through
// unchanged. The search, replace and compare functions take a null argument as an empty string,
// and the substring functions clamp their ranges instead of failing.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void CString::FormatV(const char* format, va_list args) {
    va_list copy;
    // The measuring pass uses up a va_list, so it gets a copy and `args` stays fresh for the
    // second pass.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) {
        text_.clear();
        return;
    }
    // One byte more for the terminator, cut off again below: "%d" with 42 measures 2, prints into
    // 3 bytes and is resized to 2.
    std::string out(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(length));
    // Replaced only after printing, so an argument may point into this string's own old text.
    text_ = std::move(out);
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    // Formatted apart from text_; if formatting fails the tail is empty and the text stays as it
    // was.
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    text_ += tail.text_;
}

BOOL CString::LoadString(UINT id) {
    const char* text = mfc::FindString(id);
    if (!text) {
        // An unknown id leaves the old text in place.
        return FALSE;
    }
    text_ = text;
    return TRUE;
}

CString& CString::MakeUpper() {
    std::transform(text_.begin(), text_.end(), text_.begin(), AsciiUpper);
    return *this;
}

CString& CString::MakeLower() {
    std::transform(text_.begin(), text_.end(), text_.begin(), AsciiLower);
    return *this;
}

CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < text_.size() && IsBlank(text_[i])) {
        ++i;
    }
    text_.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    while (!text_.empty() && IsBlank(text_.back())) {
        text_.pop_back();
    }
    return *this;
}

int CString::Replace(const char* from, const char* to) {
    const std::string f = from ? from : "";
    const std::string t = to ? to : "";
    if (f.empty()) {
        return 0;
    }
    int count = 0;
    // Searching resumes behind the inserted text, so a replacement containing `from` cannot loop:
    // "a" to "aa" turns "aba" into "aabaa" and returns 2.
    for (size_t at = text_.find(f); at != std::string::npos; at = text_.find(f, at + t.size())) {
        text_.replace(at, f.size(), t);
        ++count;
    }
    return count;
}

int CString::Find(const char* part, int start) const {
    // A start equal to the length is allowed; only an empty part is found there.
    if (start < 0 || static_cast<size_t>(start) > text_.size()) {
        return -1;
    }
    const size_t at = text_.find(part ? part : "", static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char c, int start) const {
    const char part[2] = {c, '\0'};
    return Find(part, start);
}

CString CString::Left(int count) const {
    return CString(text_.substr(0, static_cast<size_t>(std::clamp(count, 0, GetLength()))));
}

CString CString::Right(int count) const {
    const int n = std::clamp(count, 0, GetLength());
    return CString(text_.substr(text_.size() - static_cast<size_t>(n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
    const int from = std::clamp(first, 0, GetLength());
    // Limited to what is left after `from`: Mid(4, 10) of "abcdef" takes 2 bytes, "ef".
    const int n = std::clamp(count, 0, GetLength() - from);
    return CString(text_.substr(static_cast<size_t>(from), static_cast<size_t>(n)));
}

int CString::Compare(const char* other) const { return std::strcmp(text_.c_str(), other ? other : ""); }

int CString::CompareNoCase(const char* other) const {
    const char* a = text_.c_str();
    const char* b = other ? other : "";
    for (;; ++a, ++b) {
        // Compared as unsigned, so bytes above 0x7F sort after ASCII, as in strcmp.
        const unsigned char ca = static_cast<unsigned char>(AsciiLower(*a));
        const unsigned char cb = static_cast<unsigned char>(AsciiLower(*b));
        if (ca != cb || ca == 0) {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
}

// The pointer holds until the text next changes. Growth fills with zero bytes that GetLength
// counts, so call ReleaseBuffer after writing.
char* CString::GetBuffer(int minLength) {
    if (minLength > GetLength()) {
        text_.resize(static_cast<size_t>(minLength));
    }
    return text_.data();
}

void CString::ReleaseBuffer(int length) {
    if (length < 0) {
        // A negative length means up to the first zero byte; a given length can shorten the text
        // but never extend it.
        text_.resize(std::strlen(text_.c_str()));
    } else {
        text_.resize(std::min(static_cast<size_t>(length), text_.size()));
    }
}
