// Drives the update window from outside, as a user would: finds the window and the boxes it
// owns, reads what they show, clicks, answers boxes and fills in the file dialog.
//
//   window_driver COMMAND [ARGS]
//
// Prints what it reads as key=value lines (UTF-8; carriage return, line feed and backslash
// written as \r, \n and \\) and exits with 0 when the command did what it says, 1 otherwise.
#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <tlhelp32.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kProgress = 1003;
constexpr int kUpdateButton = 1007;
constexpr int kInstructions = 1008;
constexpr int kModelNote = 1011;
constexpr int kCompletionLabel = -1;
constexpr int kMessageBoxText = 0xFFFF;
// Controls of the open-file dialog: file name (combo box or edit), file type list.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;
constexpr int kFileTypes = 0x470;

// Converts to UTF-8 in two passes: the first call asks for the byte count, and the second fills a
// buffer of that size. The bytes then go straight to the standard output handle. An empty text
// gives size 0 and writes nothing.
void write(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string bytes(size, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                          nullptr, nullptr);
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
                &written, nullptr);
}

// Keeps each value on one key=value line. For example, a label showing "a", a line break and "b"
// prints as a\nb, and C:\x prints as C:\\x. Because the backslash is doubled, an escaped \n can't
// be mistaken for a real backslash followed by n. expect compares against this escaped form.
std::wstring escape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\\') {
            out += L"\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring windowText(HWND hwnd) {
    // A null handle gives an empty string without sending anything, so readState can ask for
    // controls that GetDlgItem did not find.
    if (hwnd == nullptr) {
        return L"";
    }
    // The buffer is zeroed, so a hung, slow or failed WM_GETTEXT reads as an empty string.
    // SMTO_ABORTIFHUNG and the 2000 ms bound keep a hung window from blocking the driver. Text
    // longer than 4095 characters is cut off.
    wchar_t text[4096] = {};
    // WM_GETTEXT works across processes where GetWindowText would not ask the control.
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                          2000, nullptr);
    return text;
}

std::wstring className(HWND hwnd) {
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    return name;
}

// Filter for collectDialogs. With no owner it gathers unowned dialogs that have the update button.
// With an owner it gathers the visible dialogs owned by that window.
struct Search {
    HWND owner = nullptr;  // null: the main window (no owner)
    std::vector<HWND> found;
};

BOOL CALLBACK collectDialogs(HWND hwnd, LPARAM param) {
    auto* search = reinterpret_cast<Search*>(param);
    // Only visible windows of the standard dialog class #32770 count. Returning TRUE every time
    // keeps EnumWindows going over all top-level windows.
    if (className(hwnd) != L"#32770" || !::IsWindowVisible(hwnd)) {
        return TRUE;
    }
    HWND owner = ::GetWindow(hwnd, GW_OWNER);
    if (search->owner == nullptr) {
        // An unowned dialog counts as the main window only if it has the update button, so other
        // unowned dialogs are left out.
        if (owner == nullptr && ::GetDlgItem(hwnd, kUpdateButton) != nullptr) {
            search->found.push_back(hwnd);
        }
    } else if (owner == search->owner) {
        search->found.push_back(hwnd);
    }
    return TRUE;
}

// Every matching main window; readState reports how many there are as windows=N.
std::vector<HWND> mainWindows() {
    Search search;
    ::EnumWindows(&collectDialogs, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND mainWindow() {
    const std::vector<HWND> found = mainWindows();
    // First match or null; when several are shown, the one returned is whichever EnumWindows
    // reached first.
    return found.empty() ? nullptr : found.front();
}

// How many running processes have this executable name (without folder, case ignored).
int countProcesses(const std::wstring& name) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        // -1 tells a failed snapshot apart from zero matches, and wmain prints it as processes=-1.
        return -1;
    }
    int count = 0;
    PROCESSENTRY32W entry{};
    // dwSize must be set before Process32FirstW, or the walk does not start.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        // szExeFile holds only the file name, so NAME is given without a folder; lstrcmpiW ignores
        // case.
        if (::lstrcmpiW(entry.szExeFile, name.c_str()) == 0) {
            ++count;
        }
    }
    ::CloseHandle(snapshot);
    return count;
}

enum class BoxKind { None, Message, File };

// Looks through the dialogs owned by main for the first one that is a message box (it has the text
// item) or a file dialog (it has the file-name combo or edit). kind reports which was found;
// dialogs that are neither are passed over. With a null result, kind stays None.
HWND ownedBox(HWND main, BoxKind& kind) {
    kind = BoxKind::None;
    if (main == nullptr) {
        return nullptr;
    }
    Search search;
    search.owner = main;
    ::EnumWindows(&collectDialogs, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.found) {
        if (::GetDlgItem(box, kMessageBoxText) != nullptr) {
            kind = BoxKind::Message;
            return box;
        }
        if (::GetDlgItem(box, kFileNameCombo) != nullptr || ::GetDlgItem(box, kFileNameEdit) != nullptr) {
            kind = BoxKind::File;
            return box;
        }
    }
    return nullptr;
}

using State = std::map<std::wstring, std::wstring>;

State readState() {
    // With no main window only window and windows are set, so expect sees every other key as
    // <absent>.
    State state;
    HWND main = mainWindow();
    state[L"window"] = main != nullptr ? L"shown" : L"none";
    state[L"windows"] = std::to_wstring(mainWindows().size());
    if (main == nullptr) {
        return state;
    }
    state[L"window.iconic"] = ::IsIconic(main) ? L"1" : L"0";
    HWND foreground = ::GetForegroundWindow();
    // Counts as foreground when the main window, or any window it owns such as a message box, is
    // in front.
    state[L"window.foreground"] =
        foreground == main || (foreground != nullptr && ::GetWindow(foreground, GW_OWNER) == main)
            ? L"1"
            : L"0";
    HWND button = ::GetDlgItem(main, kUpdateButton);
    HWND progress = ::GetDlgItem(main, kProgress);
    HWND label = ::GetDlgItem(main, kCompletionLabel);
    state[L"caption"] = windowText(main);
    state[L"window.enabled"] = ::IsWindowEnabled(main) ? L"1" : L"0";
    state[L"button.text"] = windowText(button);
    state[L"button.enabled"] = ::IsWindowEnabled(button) ? L"1" : L"0";
    state[L"progress.pos"] = std::to_wstring(::SendMessageW(progress, PBM_GETPOS, 0, 0));
    // With wParam FALSE, PBM_GETRANGE returns the upper limit of the range.
    state[L"progress.max"] = std::to_wstring(::SendMessageW(progress, PBM_GETRANGE, FALSE, 0));
    state[L"label.text"] = windowText(label);
    state[L"label.visible"] = ::IsWindowVisible(label) ? L"1" : L"0";
    state[L"instructions.text"] = windowText(::GetDlgItem(main, kInstructions));
    state[L"note.text"] = windowText(::GetDlgItem(main, kModelNote));
    BoxKind kind;
    HWND box = ownedBox(main, kind);
    state[L"box"] = kind == BoxKind::Message ? L"message" : kind == BoxKind::File ? L"file" : L"none";
    if (kind == BoxKind::Message) {
        state[L"box.caption"] = windowText(box);
        state[L"box.text"] = windowText(::GetDlgItem(box, kMessageBoxText));
        std::wstring buttons;
        // Lists visible buttons in the fixed order ok, cancel, yes, no, joined by commas. A box
        // showing OK and Cancel therefore gives ok,cancel.
        for (const auto& [id, name] : {std::pair{IDOK, L"ok"}, {IDCANCEL, L"cancel"}, {IDYES, L"yes"},
                                       {IDNO, L"no"}}) {
            HWND b = ::GetDlgItem(box, id);
            if (b != nullptr && ::IsWindowVisible(b)) {
                buttons += (buttons.empty() ? L"" : L",") + std::wstring(name);
            }
        }
        state[L"box.buttons"] = buttons;
    } else if (kind == BoxKind::File) {
        state[L"box.caption"] = windowText(box);
        state[L"file.types"] = windowText(::GetDlgItem(box, kFileTypes));
    }
    return state;
}

// std::map iterates in key order, so lines come out sorted: box, box.buttons, box.caption,
// box.text, button.enabled and so on.
void printState(const State& state) {
    for (const auto& [key, value] : state) {
        write(key + L"=" + escape(value) + L"\n");
    }
}

DWORD now() {
    return ::GetTickCount();
}

// Polls until `done` holds or the time is up.
template <typename Done>
bool within(DWORD ms, Done done) {
    const DWORD start = now();
    for (;;) {
        if (done()) {
            return true;
        }
        // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps between
        // start and now.
        if (now() - start >= ms) {
            return false;
        }
        ::Sleep(50);
    }
}

DWORD number(const wchar_t* text) {
    // _wtoi gives 0 for text that is not a number, so a malformed time means a single check with
    // no waiting.
    return static_cast<DWORD>(_wtoi(text));
}

int fail(const std::wstring& why) {
    // Prints the reason and then the whole state, so the output shows what the window looked like
    // when the command failed. The exit code is 1.
    write(L"FAILED: " + why + L"\n");
    printState(readState());
    return 1;
}

// expect [--within MS] key=value...: every key shows its value (escaped as printed).
int expect(int argc, wchar_t** argv) {
    DWORD ms = 0;
    // Index 2 skips the program name and the command.
    int i = 2;
    // --within is taken only as the first argument after the command, and only when a value
    // follows it.
    if (i + 1 < argc && std::wstring(argv[i]) == L"--within") {
        ms = number(argv[i + 1]);
        i += 2;
    }
    std::vector<std::pair<std::wstring, std::wstring>> wanted;
    for (; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const auto eq = arg.find(L'=');
        if (eq == std::wstring::npos) {
            return fail(L"not key=value: " + arg);
        }
        // Splits at the first =, so a value may contain = itself: caption=a=b wants the caption
        // a=b.
        wanted.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
    }
    std::wstring mismatch;
    // Each poll reads a fresh state and stops at the first key that differs. mismatch keeps the
    // message from the last poll for fail.
    const bool ok = within(ms, [&] {
        const State state = readState();
        for (const auto& [key, value] : wanted) {
            const auto it = state.find(key);
            // A missing key compares as <absent>, so box.caption=<absent> checks that no box was
            // read. Values are escaped before comparing, so wanted values must be written escaped.
            const std::wstring actual = it == state.end() ? L"<absent>" : escape(it->second);
            if (actual != value) {
                mismatch = key + L": wanted \"" + value + L"\", shows \"" + actual + L"\"";
                return false;
            }
        }
        return true;
    });
    return ok ? 0 : fail(mismatch);
}

HWND waitForBox(DWORD ms, BoxKind wanted) {
    HWND box = nullptr;
    within(ms, [&] {
        BoxKind kind;
        box = ownedBox(mainWindow(), kind);
        return box != nullptr && kind == wanted;
    });
    // Looks once more after polling, so the handle returned matches the current windows even when
    // time ran out. The result is null if the box shown is of another kind.
    BoxKind kind;
    box = ownedBox(mainWindow(), kind);
    return kind == wanted ? box : nullptr;
}

// BM_CLICK is posted rather than sent, so the driver does not wait while the window runs its click
// handler, for example when that handler opens a modal box.
void press(HWND dialog, int id) {
    ::PostMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

int answer(const std::wstring& which, DWORD ms) {
    HWND box = waitForBox(ms, BoxKind::Message);
    if (box == nullptr) {
        return fail(L"no message box");
    }
    // Any word other than ok picks the cancel button.
    const int id = which == L"ok" ? IDOK : IDCANCEL;
    if (::GetDlgItem(box, id) == nullptr) {
        return fail(L"the box has no " + which + L" button");
    }
    press(box, id);
    // Counts as done when the box is destroyed or hidden within 3 s of the click.
    return within(3000, [&] { return !::IsWindow(box) || !::IsWindowVisible(box); })
               ? 0
               : fail(L"the box stayed open");
}

int fileOpen(const std::wstring& path, DWORD ms) {
    HWND box = waitForBox(ms, BoxKind::File);
    if (box == nullptr) {
        return fail(L"no file dialog");
    }
    // Uses the combo box when there is one, otherwise the edit: the same two items ownedBox uses
    // to recognise a file dialog.
    HWND name = ::GetDlgItem(box, kFileNameCombo);
    if (name == nullptr) {
        name = ::GetDlgItem(box, kFileNameEdit);
    }
    ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    // The name was set with a sent message, so it is in place before OK is posted.
    press(box, IDOK);
    return within(5000, [&] { return !::IsWindow(box) || !::IsWindowVisible(box); })
               ? 0
               : fail(L"the file dialog stayed open");
}

int fileCancel(DWORD ms) {
    HWND box = waitForBox(ms, BoxKind::File);
    if (box == nullptr) {
        return fail(L"no file dialog");
    }
    press(box, IDCANCEL);
    return within(5000, [&] { return !::IsWindow(box) || !::IsWindowVisible(box); })
               ? 0
               : fail(L"the file dialog stayed open");
}

BOOL CALLBACK dumpChild(HWND hwnd, LPARAM) {
    // EnumChildWindows also visits children of children, so nested controls get a line as well.
    write(L"  child id=" + std::to_wstring(::GetDlgCtrlID(hwnd)) + L" class=" + className(hwnd) +
          L" visible=" + (::IsWindowVisible(hwnd) ? L"1" : L"0") + L" text=" +
          escape(windowText(hwnd)) + L"\n");
    return TRUE;
}

// Prints the ID, class, visibility and text of every control of the main window, and then of its
// owned box if there is one.
int dump() {
    HWND main = mainWindow();
    if (main == nullptr) {
        return fail(L"no window");
    }
    write(L"main\n");
    ::EnumChildWindows(main, &dumpChild, 0);
    BoxKind kind;
    if (HWND box = ownedBox(main, kind)) {
        write(L"box\n");
        ::EnumChildWindows(box, &dumpChild, 0);
    }
    return 0;
}

int usage() {
    write(L"usage: window_driver wait-window MS | state | expect [--within MS] KEY=VALUE... |\n"
          L"       click | post-click | answer ok|cancel MS | no-box MS | file-open PATH MS |\n"
          L"       file-cancel MS | devnodes | minimize | close | gone MS | dump |\n"
          L"       processes EXE-NAME\n");
    // Exit code 2 keeps a usage error apart from a command that failed (1).
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return usage();
    }
    const std::wstring command = argv[1];
    // The last argument is read as the time for every command. "answer ok 4000" gives 4000. For
    // file-open it is argv[3]; commands that take no time ignore the value.
    const DWORD ms = argc > 2 ? number(argv[argc - 1]) : 0;

    if (command == L"wait-window") {
        const DWORD start = now();
        if (!within(ms, [] { return mainWindow() != nullptr; })) {
            return fail(L"no window");
        }
        write(L"shown after " + std::to_wstring(now() - start) + L" ms\n");
        return 0;
    }
    if (command == L"state") {
        printState(readState());
        return 0;
    }
    if (command == L"processes" && argc == 3) {
        write(L"processes=" + std::to_wstring(countProcesses(argv[2])) + L"\n");
        return 0;
    }
    if (command == L"expect") {
        return expect(argc, argv);
    }
    if (command == L"dump") {
        return dump();
    }
    // Found once; the commands below act on this handle.
    HWND main = mainWindow();
    // gone is handled before the null check, because a missing window is what it waits for.
    if (command == L"gone") {
        return within(ms, [] { return mainWindow() == nullptr; }) ? 0 : fail(L"window still shown");
    }
    if (main == nullptr) {
        return fail(L"no window");
    }
    if (command == L"click") {
        HWND button = ::GetDlgItem(main, kUpdateButton);
        // click only does what a user could: it fails when the button or the whole window is
        // disabled.
        if (!::IsWindowEnabled(button) || !::IsWindowEnabled(main)) {
            return fail(L"the update button cannot be clicked");
        }
        press(main, kUpdateButton);
        return 0;
    }
    if (command == L"post-click") {
        // A click that reaches the window whatever the button's state.
        ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(kUpdateButton, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(main, kUpdateButton)));
        return 0;
    }
    // Wrong argument counts fall through to usage at the end.
    if (command == L"answer" && argc == 4) {
        return answer(argv[2], ms);
    }
    if (command == L"no-box") {
        BoxKind kind = BoxKind::None;
        // Passes only if no box appears for the whole wait. mainWindow is looked up again on each
        // poll.
        if (within(ms, [&] { return ownedBox(mainWindow(), kind) != nullptr; })) {
            return fail(L"a box appeared");
        }
        return 0;
    }
    if (command == L"file-open" && argc == 4) {
        return fileOpen(argv[2], ms);
    }
    if (command == L"file-cancel") {
        return fileCancel(ms);
    }
    if (command == L"devnodes") {
        // Sent with a 10 s bound, so the command returns only after the window has handled the
        // device-change notice or the wait ran out. The result is not checked, and the exit code
        // is 0 either way.
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(main, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_NORMAL, 10000,
                              &result);
        return 0;
    }
    if (command == L"minimize") {
        ::PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
        // Posts the minimise request, then waits up to 5 s for IsIconic to report it.
        return within(5000, [&] { return ::IsIconic(main) != FALSE; }) ? 0 : fail(L"not minimised");
    }
    if (command == L"close") {
        ::PostMessageW(main, WM_CLOSE, 0, 0);
        return 0;
    }
    return usage();
}
