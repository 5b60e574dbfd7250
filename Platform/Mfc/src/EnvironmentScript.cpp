// A program started as a process of its own takes a script for its modal windows from the file
// VANQ_MFC_SCRIPT names, so that a test can drive it from outside: the layer's main installs
// it before InitInstance runs. One line a command, blank lines and lines starting with '#'
// ignored:
//
//   log FILE            where the lines below are appended (standard error without it)
//   window              the commands after it, up to the next "window", act in the next modal
//                       window to open (a dialog, a property sheet, a message box)
//   click ID            a button click (nothing when it is disabled)
//   choose ID INDEX     a combo box entry, with CBN_SELCHANGE
//   type ID TEXT        the rest of the line over an edit's text
//   text ID             writes "text ID: <the control's text>"
//   enabled ID          writes "enabled ID: 1" or "enabled ID: 0"
//   selection ID        writes "selection ID: <index, -1 for none>"
//   count ID            writes "count ID: <entries of a combo box>"
//   screenshot FILE     saves the window as PNG
//   events MS           delivers the window's messages for MS milliseconds
//   end RESULT          ends the window with RESULT (EndDialog, or the box's button of that id)
//
// Each modal window is first written as "box TYPE\tCAPTION\tTEXT" (a message box, TYPE its
// MB_* value in hexadecimal) or "window CAPTION"; CR, LF, tab and backslash in a text are
// written "\r", "\n", "\t" and "\\". A window that opens when no commands are left is written
// with " (unscripted)" and ended as nobody's answer would end it (Cancel, or OK for an OK box,
// No for a Yes/No box); so is one still open kEnvironmentScriptLimitMs after its commands ran,
// so that a program under test ends instead of waiting for a user who is not there.
#include "Internal.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>

namespace mfc::detail {
namespace {

constexpr int kEnvironmentScriptLimitMs = 20000;

struct EnvironmentScript {
    std::string log;                                  // empty: standard error
    std::deque<std::vector<std::string>> windows;     // the command lines of each window to come
};

EnvironmentScript& TheScript() {
    static EnvironmentScript script;
    return script;
}

std::string Escaped(const CString& text) {
    std::string out;
    for (char c : text.str()) {
        switch (c) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

void Write(const std::string& line) {
    const std::string& log = TheScript().log;
    if (log.empty()) {
        std::fprintf(stderr, "%s\n", line.c_str());
        return;
    }
    std::ofstream(log, std::ios::app) << line << '\n';
}

int FallbackResult(const ModalInfo& info) {
    if (info.kind == ModalInfo::Kind::MessageBox) {
        const UINT type = info.type & MB_TYPEMASK;
        if (type == MB_OK) return IDOK;
        if (type == MB_YESNO) return IDNO;
    }
    return IDCANCEL;
}

// Whether the window's loop was ended, by the script or by the program itself.
bool Ended(const ModalInfo& info, bool ended) {
    WindowImpl* window = info.window ? info.window->Impl() : nullptr;
    return ended || (window && window->modal && window->modal->ended);
}

WindowImpl* ControlOf(const ModalInfo& info, int id) {
    WindowImpl* window = info.window ? info.window->Impl() : nullptr;
    WindowImpl* control = window ? window->Child(id) : nullptr;
    if (!control) RecordFault("script: no control " + std::to_string(id));
    return control;
}

// Runs one command line in the window; false once the window is ended.
bool RunCommand(const ModalInfo& info, const std::string& line, bool& ended) {
    std::istringstream words(line);
    std::string command;
    int id = 0;
    words >> command;
    // The messages already posted to the window are handled first, as a user acts on what shows.
    QCoreApplication::processEvents();
    if (command == "end") {
        int result = 0;
        words >> result;
        ended = true;
        info.end(result);
        return false;
    }
    if (command == "events") {
        int ms = 0;
        words >> ms;
        QElapsedTimer clock;
        clock.start();
        while (!Ended(info, ended) && clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return !Ended(info, ended);
    }
    if (command == "screenshot") {
        std::string path;
        std::getline(words >> std::ws, path);
        QWidget* widget = info.window && info.window->Impl() ? info.window->Impl()->widget.data() : info.widget;
        FlushTexts(widget);
        if (!widget || !widget->grab().save(QString::fromStdString(path), "PNG")) RecordFault("script: cannot save " + path);
        return true;
    }
    if (!(words >> id)) {
        RecordFault("script: cannot read \"" + line + "\"");
        return true;
    }
    WindowImpl* control = ControlOf(info, id);
    if (!control) return true;
    const std::string number = std::to_string(id);
    if (command == "click") {
        control->Dispatch(BM_CLICK, 0, 0);
    } else if (command == "choose") {
        int index = -1;
        words >> index;
        auto* combo = dynamic_cast<QComboBox*>(control->widget.data());
        if (!combo || !combo->isEnabled() || index < 0 || index >= combo->count()) {
            RecordFault("script: cannot choose entry " + std::to_string(index) + " of control " + number);
        } else {
            combo->setCurrentIndex(index);
            emit combo->activated(index);
        }
    } else if (command == "type") {
        std::string text;
        std::getline(words >> std::ws, text);
        auto* edit = dynamic_cast<QLineEdit*>(control->widget.data());
        if (!edit || !edit->isEnabled() || edit->isReadOnly()) {
            RecordFault("script: cannot type into control " + number);
        } else {
            edit->setText(QString::fromUtf8(text.c_str()));
            emit edit->textEdited(edit->text());
        }
    } else if (command == "text") {
        CString text;
        control->owner->GetWindowText(text);
        Write("text " + number + ": " + Escaped(text));
    } else if (command == "enabled") {
        Write("enabled " + number + ": " + (control->widget && control->widget->isEnabled() ? "1" : "0"));
    } else if (command == "selection") {
        Write("selection " + number + ": " + std::to_string(static_cast<int>(control->Dispatch(CB_GETCURSEL, 0, 0))));
    } else if (command == "count") {
        Write("count " + number + ": " + std::to_string(static_cast<int>(control->Dispatch(CB_GETCOUNT, 0, 0))));
    } else {
        RecordFault("script: unknown command \"" + command + "\"");
    }
    return !Ended(info, ended);
}

void RunWindow(ModalInfo& info) {
    EnvironmentScript& script = TheScript();
    const bool scripted = !script.windows.empty();
    const char* mark = scripted ? "" : " (unscripted)";
    if (info.kind == ModalInfo::Kind::MessageBox) {
        char type[16];
        std::snprintf(type, sizeof type, "0x%X", info.type);
        Write(std::string("box ") + type + "\t" + Escaped(info.caption) + "\t" + Escaped(info.text) + mark);
    } else {
        Write("window " + Escaped(info.caption) + mark);
    }
    auto ended = std::make_shared<bool>(false);
    const auto end = info.end;
    info.end = [end, ended](int result) {
        *ended = true;
        end(result);
    };
    if (!scripted) {
        info.end(FallbackResult(info));
        return;
    }
    const std::vector<std::string> commands = std::move(script.windows.front());
    script.windows.pop_front();
    for (const std::string& line : commands) {
        if (!RunCommand(info, line, *ended)) break;
    }
    if (Ended(info, *ended)) return;
    QObject* context = info.window && info.window->Impl() ? static_cast<QObject*>(info.window->Impl()->widget.data())
                                                          : static_cast<QObject*>(QCoreApplication::instance());
    const int fallback = FallbackResult(info);
    const CString caption = info.caption;
    QTimer::singleShot(kEnvironmentScriptLimitMs, context, [end = info.end, ended, fallback, caption] {
        if (*ended) return;
        Write("window " + Escaped(caption) + " still open after its script; ended");
        end(fallback);
    });
}

}  // namespace

void InstallEnvironmentScript() {
    const char* path = std::getenv("VANQ_MFC_SCRIPT");
    if (path == nullptr || *path == '\0') return;
    std::ifstream file(path);
    if (!file) {
        RecordFault(std::string("script: cannot read ") + path);
        return;
    }
    EnvironmentScript& script = TheScript();
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        line.erase(0, start);
        if (line == "window") {
            script.windows.emplace_back();
        } else if (line.rfind("log ", 0) == 0) {
            script.log = line.substr(4);
        } else if (!script.windows.empty()) {
            script.windows.back().push_back(line);
        } else {
            RecordFault("script: a command before the first window: " + line);
        }
    }
    SetModalHook(&RunWindow);
}

}  // namespace mfc::detail
