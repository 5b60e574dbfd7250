// Drawing: points and rectangles, pens, brushes, fonts, bitmaps and device contexts, drawn
// with Qt onto images. A memory device context draws into the bitmap selected into it; a
// window's device context (GetDC, CPaintDC, CClientDC) draws into the window's own surface,
// which the window shows under its controls and keeps until it is erased, so drawing outside
// WM_PAINT stays visible as it does on Windows. A device context of a destroyed window draws
// nothing. Every surface is 32 bits per pixel.
//
// Lines end before their last point, as GDI lines do; pens are solid.
#pragma once

#include "Mfc/String.h"
#include "Mfc/Types.h"

#include <memory>

namespace mfc::detail {
struct GdiData;
struct DcState;
}  // namespace mfc::detail

class CWnd;

class CPoint : public POINT {
public:
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
    CPoint(POINT p) : POINT(p) {}
    friend bool operator==(const CPoint& a, const CPoint& b) { return a.x == b.x && a.y == b.y; }
};

class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
    friend bool operator==(const CSize& a, const CSize& b) { return a.cx == b.cx && a.cy == b.cy; }
};

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    CRect(POINT topLeft, SIZE size) : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CSize Size() const { return CSize(Width(), Height()); }
    CPoint TopLeft() const { return CPoint(left, top); }
    CPoint BottomRight() const { return CPoint(right, bottom); }
    CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
    BOOL IsRectEmpty() const { return Width() <= 0 || Height() <= 0; }
    BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
    void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
    friend bool operator==(const CRect& a, const CRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

constexpr int PS_SOLID = 0;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int FW_NORMAL = 400;
constexpr int FW_BOLD = 700;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_BTNFACE = 15;
constexpr int LF_FACESIZE = 32;

// The colour of a system colour index; the button face is the dialogs' background.
DWORD GetSysColor(int index);

// Sizes of the system: the icon sizes (32, small 16) and the primary screen's size in pixels.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXICON = 11;
constexpr int SM_CYICON = 12;
constexpr int SM_CXSMICON = 49;
constexpr int SM_CYSMICON = 50;
// 0 for an index not listed above.
int GetSystemMetrics(int index);

struct LOGFONT {
    LONG lfHeight;          // < 0: character height in pixels; > 0: cell height
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    char lfFaceName[LF_FACESIZE];
};
using LOGFONTA = LOGFONT;

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

class CObject {
public:
    virtual ~CObject() = default;
};

// Owner of one drawing object; DeleteObject (or the destructor) frees it. Objects that the
// layer owns (stock objects, a window's font) are handed out as wrappers that free nothing.
class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    ~CGdiObject() override;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    HGDIOBJ m_hObject = nullptr;
    BOOL DeleteObject();
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }

    // Layer use: adopt `handle` without owning it.
    void AttachBorrowed(HGDIOBJ handle) { m_hObject = handle; owned_ = false; }

protected:
    void Adopt(HGDIOBJ handle);
    bool owned_ = true;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF colour) { CreatePen(style, width, colour); }
    BOOL CreatePen(int style, int width, COLORREF colour);
    operator HPEN() const { return reinterpret_cast<HPEN>(m_hObject); }
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    BOOL CreateSolidBrush(COLORREF colour);
    operator HBRUSH() const { return reinterpret_cast<HBRUSH>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONT* font);
    // `tenthsOfPoint` is the size in tenths of a point (80 for 8 pt).
    BOOL CreatePointFont(int tenthsOfPoint, LPCSTR face, class CDC* dc = nullptr);
    int GetLogFont(LOGFONT* font) const;
    operator HFONT() const { return reinterpret_cast<HFONT>(m_hObject); }
};

class CBitmap : public CGdiObject {
public:
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    // A bitmap of the resources (mfc::BitmapResource); FALSE when there is none of that id.
    BOOL LoadBitmap(UINT id);
    int GetBitmap(BITMAP* info) const;
    operator HBITMAP() const { return reinterpret_cast<HBITMAP>(m_hObject); }
};

// The colour of a brush handle, for code that needs it (a window's background); black for none.
COLORREF BrushColour(HBRUSH brush);

class CDC : public CObject {
public:
    CDC();
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }

    // A memory context with no surface until a bitmap is selected into it.
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();

    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);

    COLORREF SetBkColor(COLORREF colour);
    COLORREF GetBkColor() const;
    COLORREF SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const;
    int SetBkMode(int mode);

    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y);
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF colour);
    void FillSolidRect(LPCRECT rect, COLORREF colour);
    void FillRect(LPCRECT rect, CBrush* brush);
    BOOL Rectangle(int left, int top, int right, int bottom);
    BOOL TextOut(int x, int y, LPCSTR text, int count);
    BOOL TextOut(int x, int y, const CString& text) { return TextOut(x, y, text, text.GetLength()); }
    CSize GetTextExtent(LPCSTR text, int count) const;
    CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
    BOOL BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD rop);
    BOOL DrawIcon(int x, int y, HICON icon);
    BOOL DrawIcon(POINT p, HICON icon) { return DrawIcon(p.x, p.y, icon); }
    int GetDeviceCaps(int index) const;
    COLORREF GetPixel(int x, int y) const;

    // Layer use: the state behind the context.
    mfc::detail::DcState& State() const { return *state_; }

protected:
    std::unique_ptr<mfc::detail::DcState> state_;
};

namespace mfc {
// The colour depth GetDeviceCaps(BITSPIXEL) reports, as on a display of fewer colours (the
// surfaces stay 32 bits per pixel); 0 restores 32. For tests of code that picks its colours by
// the depth.
void SetColourDepthForTesting(int bitsPerPixel);
}  // namespace mfc

// Drawing on a window's surface from its WM_PAINT handler.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    struct {
        RECT rcPaint;
        BOOL fErase;
    } m_ps{};
};

// Drawing on a window's surface at any time.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* window);
};
