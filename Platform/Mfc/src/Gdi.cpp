// Drawing objects and device contexts over Qt images.
#include "Internal.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace mfc::detail {
namespace {

// The families standing in for the platform's faces: a Latin face first, then a Japanese one
// for the characters the first lacks.
QStringList FamiliesFor(const char* face) {
    // A null face counts as an empty name and gets the Latin order.
    const std::string f = face ? face : "";
    // A face counts as Japanese when its name contains "Gothic" or "Mincho" or has a byte outside
    // ASCII, as a name written in Japanese does. The cast matters where char is signed: such bytes
    // would be negative there and never reach 0x80. "MS Gothic" gets the Japanese families first,
    // "MS Shell Dlg" the Latin one.
    const bool japanese = f.find("Gothic") != std::string::npos || f.find("Mincho") != std::string::npos ||
                          std::any_of(f.begin(), f.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (japanese) {
        return {"IPAPGothic", "IPAGothic", "DejaVu Sans"};
    }
    return {"DejaVu Sans", "IPAPGothic", "IPAGothic"};
}

// LineTo and Rectangle fall back to this black pen, one pixel wide, when the context has no pen
// selected.
std::shared_ptr<GdiData> StockPen() {
    static std::shared_ptr<GdiData> pen = [] { auto p = NewGdi(GdiKind::Pen); p->colour = 0; p->width = 1; return p; }();
    return pen;
}
std::shared_ptr<GdiData> StockBrush() {
    static std::shared_ptr<GdiData> brush = [] { auto b = NewGdi(GdiKind::Brush); b->colour = 0xFFFFFF; return b; }();
    return brush;
}
std::shared_ptr<GdiData> StockFont() {
    static std::shared_ptr<GdiData> font = [] {
        auto f = NewGdi(GdiKind::Font);
        f->font = DialogFont("MS Shell Dlg", 8);
        f->logFont = LogFontOf(f->font, "MS Shell Dlg");
        return f;
    }();
    return font;
}
// A memory context starts with this bitmap of one black pixel, as in GDI, so it has a surface
// before the program selects its own bitmap.
std::shared_ptr<GdiData> StockBitmap() {
    static std::shared_ptr<GdiData> bitmap = [] {
        auto b = NewGdi(GdiKind::Bitmap);
        b->surface = std::make_shared<Surface>();
        b->surface->image = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        b->surface->image.fill(Qt::black);
        return b;
    }();
    return bitmap;
}

// Wrappers the first SelectObject of a context returns: stock objects, owned by nobody.
template <typename T>
T* StockWrapper(const std::shared_ptr<GdiData>& data) {
    // One wrapper per type serves every context. Each call attaches it to the data passed in, so a
    // pointer returned earlier stands for the data of the latest call.
    static T wrapper;
    wrapper.AttachBorrowed(reinterpret_cast<HGDIOBJ>(data.get()));
    return &wrapper;
}

// Paints on the context's surface, then reports the touched rectangle.
template <typename Paint>
bool PaintOn(DcState& state, const QRect& touched, Paint paint) {
    // The context holds its surface weakly. Once the window or bitmap behind it is gone, drawing
    // does nothing and returns false.
    std::shared_ptr<Surface> surface = state.surface.lock();
    if (!surface || surface->image.isNull()) {
        return false;
    }
    {
        // The inner block ends the painter before the callback below runs, so whoever is told of
        // the change finds a finished image with no painter active on it.
        QPainter painter(&surface->image);
        // Lines and rectangles are drawn without smoothing so that they fill whole pixels, as GDI
        // does; text is smoothed.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        paint(painter);
    }
    // The bitmaps made in Gdi.cpp set no callback, so drawing into them notifies nobody.
    if (surface->changed) {
        surface->changed(touched);
    }
    return true;
}

// TextOut and GetTextExtent both take their font from here, so measured and drawn text agree even
// when no font is selected.
QFont FontOf(const DcState& state) { return state.font ? state.font->font : StockFont()->font; }

}  // namespace

// A handle is the address of its GdiData, with no table between. Null gives null, and any other
// handle must still be alive when it is passed in.
GdiData* Data(HGDIOBJ handle) { return reinterpret_cast<GdiData*>(handle); }

// The data has to be created under a shared_ptr, because Select calls shared_from_this on objects
// it does not find in Owned().
std::shared_ptr<GdiData> NewGdi(GdiKind kind) {
    auto data = std::make_shared<GdiData>();
    data->kind = kind;
    return data;
}

// A COLORREF keeps red in its lowest byte, so 0x0000FF is red, and has no alpha; FromQColor drops
// the alpha of the colour it is given.
QColor ToQColor(COLORREF colour) { return QColor(GetRValue(colour), GetGValue(colour), GetBValue(colour)); }
COLORREF FromQColor(const QColor& colour) { return RGB(colour.red(), colour.green(), colour.blue()); }

QFont FontFromLogFont(const LOGFONT& lf) {
    QFont font;
    font.setFamilies(FamiliesFor(lf.lfFaceName));
    font.setStyleStrategy(QFont::PreferDefault);
    // A negative height is the size of the characters and is taken as pixels. A positive one is
    // the height of the whole line cell, of which four fifths are taken: 20 gives 16. The lower
    // bound of 1 is there because a height of 1 would round down to 0, which Qt refuses. Zero, the
    // default height, gives 11 pixels.
    if (lf.lfHeight < 0) {
        font.setPixelSize(static_cast<int>(-lf.lfHeight));
    } else if (lf.lfHeight > 0) {
        font.setPixelSize(std::max(1, static_cast<int>(lf.lfHeight) * 4 / 5));
    } else {
        font.setPixelSize(11);
    }
    // Weights from 700 up become bold, those between 400 and 700 semi-bold, and the rest, 0
    // included, normal.
    font.setWeight(lf.lfWeight >= FW_BOLD ? QFont::Bold : (lf.lfWeight > FW_NORMAL ? QFont::DemiBold : QFont::Normal));
    font.setItalic(lf.lfItalic != 0);
    font.setUnderline(lf.lfUnderline != 0);
    font.setStrikeOut(lf.lfStrikeOut != 0);
    return font;
}

QFont DialogFont(const char* face, int points) {
    LOGFONT lf{};
    // Points become pixels at 96 dpi, rounded by adding half of the divisor 72: 8 points give (768
    // + 36) / 72 = 11. The minus sign marks it as a character height for FontFromLogFont.
    lf.lfHeight = -((points * 96 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    // Copying at most LF_FACESIZE - 1 bytes into the zeroed structure leaves the last byte 0, so a
    // long name is cut but still terminated.
    std::strncpy(lf.lfFaceName, face ? face : "", LF_FACESIZE - 1);
    return FontFromLogFont(lf);
}

// The font must have its size in pixels, as those from FontFromLogFont do; pixelSize() is -1 for a
// font sized in points. QFont::bold() is already true for semi-bold, so a weight of 600 comes back
// as 700.
LOGFONT LogFontOf(const QFont& font, const char* face) {
    LOGFONT lf{};
    lf.lfHeight = -font.pixelSize();
    lf.lfWeight = font.bold() ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = font.italic() ? 1 : 0;
    lf.lfUnderline = font.underline() ? 1 : 0;
    lf.lfStrikeOut = font.strikeOut() ? 1 : 0;
    std::strncpy(lf.lfFaceName, face ? face : "", LF_FACESIZE - 1);
    return lf;
}

HICON DefaultIcon() {
    // The icon is drawn at the first call and shared afterwards. The static pointer owns it, not
    // Owned(), so the handle stays valid without a CGdiObject.
    static std::shared_ptr<GdiData> icon = [] {
        auto i = NewGdi(GdiKind::Icon);
        i->surface = std::make_shared<Surface>();
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.fillRect(QRect(4, 4, 24, 24), QColor(0, 96, 160));
        painter.fillRect(QRect(10, 10, 12, 12), QColor(255, 255, 255));
        // Ending the painter first lets the assignment below share the finished pixels; an image
        // still being painted on would be copied in full.
        painter.end();
        i->surface->image = image;
        return i;
    }();
    return reinterpret_cast<HICON>(icon.get());
}

// The context draws straight on the window's surface and starts with the window's font if it has
// one. The windowDc mark makes SelectObject refuse bitmaps, which would redirect the drawing away
// from the window.
void BindWindowDc(CDC& dc, WindowImpl* window) {
    DcState& state = dc.State();
    state.windowDc = true;
    state.surface = window->surface;
    if (window->font) {
        state.font = window->font;
    }
    dc.m_hDC = reinterpret_cast<HDC>(&state);
}

}  // namespace mfc::detail

using namespace mfc::detail;

// The colours are fixed values that do not follow the desktop's theme; an index not listed gets
// the grey of a button face.
DWORD GetSysColor(int index) {
    switch (index) {
    case COLOR_BTNFACE: return RGB(240, 240, 240);
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: return RGB(0, 0, 0);
    default: return RGB(240, 240, 240);
    }
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        // Qt knows its screens once the application object exists, and a program may ask for the
        // screen size before it has opened a window.
        EnsureApplication();
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen ? screen->size() : QSize();
        return index == SM_CXSCREEN ? size.width() : size.height();
    }
    default: return 0;
    }
}

COLORREF BrushColour(HBRUSH brush) {
    GdiData* data = Data(reinterpret_cast<HGDIOBJ>(brush));
    return data ? data->colour : 0;
}

CGdiObject::~CGdiObject() { DeleteObject(); }

namespace {
// Objects owned by CGdiObjects, by handle; a handle's data is freed when its owner deletes it
// and no device context holds it any more. The map lives as long as the process: a program's
// global drawing objects (fonts built before its entry) are deleted at its end, after a static
// map of its own would already be gone.
std::map<HGDIOBJ, std::shared_ptr<GdiData>>& Owned() {
    static auto* owned = new std::map<HGDIOBJ, std::shared_ptr<GdiData>>;
    return *owned;
}
}  // namespace

BOOL CGdiObject::DeleteObject() {
    if (!m_hObject) {
        return FALSE;
    }
    // Erasing the map entry gives up one reference. A context that still has the object selected
    // holds another, so the data lives until that context lets it go. A borrowed handle is just
    // forgotten.
    if (owned_) {
        Owned().erase(m_hObject);
    }
    m_hObject = nullptr;
    // The default is restored after a borrowed handle, and with m_hObject null a second call
    // returns FALSE.
    owned_ = true;
    return TRUE;
}

void CGdiObject::Adopt(HGDIOBJ handle) {
    // A Create call on an object already in use thus replaces the old one. The callers run Keep
    // before Adopt, so the new data exists before the old is freed and the two cannot share an
    // address, which is also the handle.
    DeleteObject();
    m_hObject = handle;
    owned_ = true;
}

static HGDIOBJ Keep(std::shared_ptr<GdiData> data) {
    // The handle has to be read before the move, which leaves data empty.
    HGDIOBJ handle = reinterpret_cast<HGDIOBJ>(data.get());
    Owned()[handle] = std::move(data);
    return handle;
}

BOOL CPen::CreatePen(int, int width, COLORREF colour) {
    auto data = NewGdi(GdiKind::Pen);
    // A width of 0 asks GDI for a pen of one pixel, so smaller values are raised to 1.
    data->width = width < 1 ? 1 : width;
    data->colour = colour;
    Adopt(Keep(std::move(data)));
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
    auto data = NewGdi(GdiKind::Brush);
    data->colour = colour;
    Adopt(Keep(std::move(data)));
    return TRUE;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
    if (!font) {
        return FALSE;
    }
    auto data = NewGdi(GdiKind::Font);
    // The caller's LOGFONT is kept as given, so GetLogFont returns the face and height asked for
    // and not those of the substitute font.
    data->logFont = *font;
    data->font = FontFromLogFont(*font);
    Adopt(Keep(std::move(data)));
    return TRUE;
}

BOOL CFont::CreatePointFont(int tenthsOfPoint, LPCSTR face, CDC*) {
    LOGFONT lf{};
    // Multiplying before dividing keeps the tenths: 105, which is 10.5 points, gives 1008, then
    // (1008 + 36) / 72 = 14 pixels.
    lf.lfHeight = -((tenthsOfPoint * 96 / 10 + 36) / 72);
    lf.lfWeight = FW_NORMAL;
    std::strncpy(lf.lfFaceName, face ? face : "", LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONT* font) const {
    GdiData* data = Data(m_hObject);
    if (!data || !font) {
        return 0;
    }
    *font = data->logFont;
    return sizeof(LOGFONT);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
    // An empty size is refused before Adopt is reached, so the object keeps the bitmap it had.
    if (width <= 0 || height <= 0) {
        return FALSE;
    }
    auto data = NewGdi(GdiKind::Bitmap);
    data->surface = std::make_shared<Surface>();
    data->surface->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    data->surface->image.fill(Qt::black);
    Adopt(Keep(std::move(data)));
    return TRUE;
}

namespace {

// The picture of a bitmap resource, made once per resource: programs load the same few
// pictures again and again (indicator lamps at every timer tick). The image is shared until a
// program paints into its copy, so what one bitmap object draws never reaches another.
QImage BitmapImage(const mfc::BitmapResource& resource) {
    struct Made {
        std::vector<COLORREF> pixels;
        QImage image;
    };
    static std::mutex lock;
    static std::map<UINT, Made> made;
    // The lock covers the return as well, because the image returned is copied from an entry that
    // another thread could be replacing.
    std::lock_guard guard(lock);
    Made& entry = made[resource.id];
    // The id alone does not prove that the picture is unchanged, so the pixels are compared too.
    // The width catches equal pixels in another shape, such as 2 by 8 against 4 by 4; the height
    // then follows from the pixel count.
    if (entry.image.isNull() || entry.pixels != resource.pixels || entry.image.width() != resource.width) {
        QImage image(resource.width, resource.height, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < resource.height; ++y) {
            for (int x = 0; x < resource.width; ++x) {
                // The pixels are stored row by row from the top. The index stays in range because
                // LoadBitmap has checked the count against width times height.
                image.setPixelColor(x, y, ToQColor(resource.pixels[static_cast<size_t>(y * resource.width + x)]));
            }
        }
        entry = Made{resource.pixels, image};
    }
    return entry.image;
}

}  // namespace

BOOL CBitmap::LoadBitmap(UINT id) {
    const mfc::BitmapResource* resource = mfc::FindBitmap(id);
    // The sides are widened before they are multiplied, so the product cannot overflow an int. A
    // resource whose pixel count does not fit its size is refused before BitmapImage reads it.
    if (!resource || resource->pixels.size() != static_cast<size_t>(resource->width) * static_cast<size_t>(resource->height)) {
        return FALSE;
    }
    auto data = NewGdi(GdiKind::Bitmap);
    data->surface = std::make_shared<Surface>();
    data->surface->image = BitmapImage(*resource);
    Adopt(Keep(std::move(data)));
    return TRUE;
}

// A row is four bytes a pixel, so a picture 16 wide reports 64. The pointer to the bits is null:
// this call tells the format, not the pixels.
int CBitmap::GetBitmap(BITMAP* info) const {
    GdiData* data = Data(m_hObject);
    if (!data || !data->surface || !info) {
        return 0;
    }
    *info = BITMAP{0, data->surface->image.width(), data->surface->image.height(), data->surface->image.width() * 4, 1, 32, nullptr};
    return sizeof(BITMAP);
}

// The state exists from the start while m_hDC is still null, so methods called on an unbound
// context find no surface and fail instead of following a null pointer.
CDC::CDC() : state_(std::make_unique<DcState>()) {}
CDC::~CDC() = default;

BOOL CDC::CreateCompatibleDC(CDC*) {
    // A new state drops earlier selections. The bitmap slot holds the owning reference, the
    // surface below is a weak one. The handle is the state's address and must be set again
    // whenever the state is replaced.
    state_ = std::make_unique<DcState>();
    state_->bitmap = StockBitmap();
    state_->surface = state_->bitmap->surface;
    m_hDC = reinterpret_cast<HDC>(state_.get());
    return TRUE;
}

BOOL CDC::DeleteDC() {
    if (!m_hDC) {
        return FALSE;
    }
    // Replacing the state releases the objects it held, and a fresh one takes its place because
    // the methods use state_ without a check.
    state_ = std::make_unique<DcState>();
    m_hDC = nullptr;
    return TRUE;
}

namespace {
template <typename T>
T* Select(std::shared_ptr<GdiData>& slot, T*& selected, T* object, const std::shared_ptr<GdiData>& stock) {
    // The previous object is worked out before the slot changes. At the first selection it is a
    // wrapper around what the slot holds, such as a window's own font, or else the stock object,
    // so the usual "select back the old one" works.
    T* previous = selected ? selected : StockWrapper<T>(slot ? slot : stock);
    if (!object || !object->m_hObject) {
        return nullptr;
    }
    auto it = Owned().find(object->m_hObject);
    // The slot shares ownership, so the drawing data outlives a CGdiObject deleted while selected.
    // Stock and borrowed objects are not in Owned() and supply their own shared pointer. The
    // address in selected is not owning: that wrapper must live as long as the program uses the
    // pointer a later call returns.
    slot = it != Owned().end() ? it->second : Data(object->m_hObject)->shared_from_this();
    selected = object;
    return previous;
}
}  // namespace

CPen* CDC::SelectObject(CPen* pen) { return Select(state_->pen, state_->selectedPen, pen, StockPen()); }
CBrush* CDC::SelectObject(CBrush* brush) { return Select(state_->brush, state_->selectedBrush, brush, StockBrush()); }
CFont* CDC::SelectObject(CFont* font) { return Select(state_->font, state_->selectedFont, font, StockFont()); }

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    if (state_->windowDc) {
        return nullptr;
    }
    CBitmap* previous = Select(state_->bitmap, state_->selectedBitmap, bitmap, StockBitmap());
    // A null result means that nothing was selected, and the context goes on drawing where it did.
    // Otherwise the surface must follow the bitmap, since PaintOn looks at the surface alone.
    if (previous && state_->bitmap) {
        state_->surface = state_->bitmap->surface;
    }
    return previous;
}

COLORREF CDC::SetBkColor(COLORREF colour) { return std::exchange(state_->bkColour, colour); }
COLORREF CDC::GetBkColor() const { return state_->bkColour; }
COLORREF CDC::SetTextColor(COLORREF colour) { return std::exchange(state_->textColour, colour); }
COLORREF CDC::GetTextColor() const { return state_->textColour; }
int CDC::SetBkMode(int mode) { return std::exchange(state_->bkMode, mode); }

CPoint CDC::MoveTo(int x, int y) {
    const QPoint previous = std::exchange(state_->position, QPoint(x, y));
    return CPoint(previous.x(), previous.y());
}

BOOL CDC::LineTo(int x, int y) {
    const QPoint from = state_->position;
    const QPoint to(x, y);
    // The position moves even when there is no surface to draw on, so a chain of LineTo calls
    // keeps its course.
    state_->position = to;
    const std::shared_ptr<GdiData> pen = state_->pen ? state_->pen : StockPen();
    // A line may run left or up, hence normalized(). The pen's width is added on each side so that
    // a thick stroke stays inside the rectangle reported as changed.
    const QRect touched = QRect(from, to).normalized().adjusted(-pen->width, -pen->width, pen->width, pen->width);
    return PaintOn(*state_, touched, [&](QPainter& painter) {
        QPen qpen(ToQColor(pen->colour));
        qpen.setWidth(pen->width);
        // Qt's default cap would lengthen the line by half the pen's width at both ends.
        qpen.setCapStyle(Qt::FlatCap);
        qpen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(qpen);
        painter.drawLine(from, to);
    });
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF colour) {
    // As in MFC, the fill colour stays behind as the background colour, which a later TextOut in
    // OPAQUE mode uses. FillRect leaves it alone.
    state_->bkColour = colour;
    const QRect rect(x, y, cx, cy);
    PaintOn(*state_, rect, [&](QPainter& painter) { painter.fillRect(rect, ToQColor(colour)); });
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF colour) {
    if (rect) {
        // The right and bottom edges lie outside a RECT, so the plain differences are the size: 10
        // to 30 is 20 pixels.
        FillSolidRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, colour);
    }
}

void CDC::FillRect(LPCRECT rect, CBrush* brush) {
    if (!rect || !brush || !brush->m_hObject) {
        return;
    }
    const QRect r(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    const COLORREF colour = Data(brush->m_hObject)->colour;
    PaintOn(*state_, r, [&](QPainter& painter) { painter.fillRect(r, ToQColor(colour)); });
}

BOOL CDC::Rectangle(int left, int top, int right, int bottom) {
    const QRect r(left, top, right - left, bottom - top);
    const std::shared_ptr<GdiData> pen = state_->pen ? state_->pen : StockPen();
    const std::shared_ptr<GdiData> brush = state_->brush ? state_->brush : StockBrush();
    return PaintOn(*state_, r, [&](QPainter& painter) {
        // The inside is filled first so that the outline lies on top of it.
        painter.fillRect(r, ToQColor(brush->colour));
        QPen qpen(ToQColor(pen->colour));
        qpen.setWidth(pen->width);
        painter.setPen(qpen);
        // With a pen of one pixel, drawRect covers one pixel more than the rectangle's size each
        // way. For Rectangle(0, 0, 10, 10) the shortened one draws its edges at 0 and 9, inside
        // the area filled.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    });
}

BOOL CDC::TextOut(int x, int y, LPCSTR text, int count) {
    if (!text) {
        return FALSE;
    }
    // The count is in bytes of UTF-8, not in characters, so a Japanese character usually counts as
    // three. A negative count takes the text up to its terminating zero.
    const QString s = QString::fromUtf8(text, count < 0 ? static_cast<qsizetype>(std::strlen(text)) : count);
    const QFont font = FontOf(*state_);
    const QFontMetrics metrics(font);
    const QRect box(x, y, metrics.horizontalAdvance(s), metrics.height());
    return PaintOn(*state_, box, [&](QPainter& painter) {
        // In OPAQUE mode the text's cell is painted over first, so new text replaces old text of
        // the same extent without a separate erase.
        if (state_->bkMode == OPAQUE) {
            painter.fillRect(box, ToQColor(state_->bkColour));
        }
        painter.setFont(font);
        painter.setPen(ToQColor(state_->textColour));
        // The program gives the top left corner of the text while Qt wants the baseline, which
        // lies the ascent further down.
        painter.drawText(QPoint(x, y + metrics.ascent()), s);
    });
}

CSize CDC::GetTextExtent(LPCSTR text, int count) const {
    if (!text) {
        return CSize();
    }
    // The length follows the same rule as in TextOut, and no surface is needed, so a context can
    // measure before it has something to draw on.
    const QString s = QString::fromUtf8(text, count < 0 ? static_cast<qsizetype>(std::strlen(text)) : count);
    const QFontMetrics metrics(FontOf(*state_));
    return CSize(metrics.horizontalAdvance(s), metrics.height());
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* source, int xSource, int ySource, DWORD) {
    if (!source) {
        return FALSE;
    }
    std::shared_ptr<Surface> from = source->State().surface.lock();
    if (!from) {
        return FALSE;
    }
    const QRect target(x, y, width, height);
    const QRect sourceRect(xSource, ySource, width, height);
    // From another surface and wholly inside it, the pixels are drawn straight from the source;
    // otherwise from a copy, which also gives the parts outside the source as transparent.
    if (from != state_->surface.lock() && from->image.rect().contains(sourceRect)) {
        return PaintOn(*state_, target, [&](QPainter& painter) {
            // Source mode replaces the target pixels, alpha included; the default mode would blend
            // and let the old picture show through transparent pixels.
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(target, from->image, sourceRect);
        });
    }
    // The copy also lets a context blit onto itself, as when scrolling: the painter changes the
    // surface while pixels keeps the old content, so overlapping rectangles come out right.
    const QImage pixels = from->image.copy(sourceRect);
    return PaintOn(*state_, target, [&](QPainter& painter) {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target.topLeft(), pixels);
    });
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    GdiData* data = Data(reinterpret_cast<HGDIOBJ>(icon));
    if (!data || !data->surface) {
        return FALSE;
    }
    const QImage image = data->surface->image;
    // Unlike BitBlt this uses the default blending, so the transparent parts of the icon leave the
    // background visible.
    return PaintOn(*state_, QRect(QPoint(x, y), image.size()), [&](QPainter& painter) { painter.drawImage(QPoint(x, y), image); });
}

namespace {
std::atomic<int> g_colourDepth{0};   // 0: the surfaces' own 32
}  // namespace

void mfc::SetColourDepthForTesting(int bitsPerPixel) { g_colourDepth = bitsPerPixel; }

int CDC::GetDeviceCaps(int index) const {
    switch (index) {
    // The test setting changes just this answer; the surfaces keep their 32 bits.
    case BITSPIXEL: return g_colourDepth != 0 ? g_colourDepth.load() : 32;
    case PLANES: return 1;
    case LOGPIXELSX:
    // DialogFont and CreatePointFont convert points with the same 96, so the values have to change
    // together.
    case LOGPIXELSY: return 96;
    default: return 0;
    }
}

COLORREF CDC::GetPixel(int x, int y) const {
    std::shared_ptr<Surface> surface = state_->surface.lock();
    if (!surface || !surface->image.valid(x, y)) {
        // This value marks a point outside the surface or a context without one. It cannot be
        // mistaken for a colour, since RGB leaves the top byte 0.
        return 0xFFFFFFFF;
    }
    return FromQColor(surface->image.pixelColor(x, y));
}

// The rectangle to paint is the whole client area, so a program that draws only what rcPaint
// covers redraws everything. Without a window the context stays unbound and drawing on it does
// nothing.
CPaintDC::CPaintDC(CWnd* window) {
    if (window && window->Impl()) {
        BindWindowDc(*this, window->Impl());
        const QRect client = window->Impl()->ClientRect();
        m_ps.rcPaint = RECT{0, 0, client.width(), client.height()};
    }
}

CClientDC::CClientDC(CWnd* window) {
    if (window && window->Impl()) {
        BindWindowDc(*this, window->Impl());
    }
}
