// Message maps: each class lists the window messages it handles in a static table, and a
// message not in a class's table is looked up in its base class's table, then left to the
// system's default processing.
#pragma once

#include <windows.h>

namespace ui {

class CTarget;

// Calls one handler: unpacks the message's parameters, calls the member, packs its result.
using MessageThunk = void (*)(CTarget* target, WPARAM wParam, LPARAM lParam, LRESULT& result);

struct MessageMapEntry {
    UINT message;
    UINT code;     // WM_COMMAND only: the notification code
    UINT idFirst;  // WM_COMMAND only: the control IDs the entry covers
    UINT idLast;
    MessageThunk thunk;
};

struct MessageMap {
    const MessageMap* (*base)();  // null for the root of the hierarchy
    const MessageMapEntry* entries;  // ends with an entry whose thunk is null
};

// Anything with a message map.
class CTarget {
public:
    CTarget() = default;
    CTarget(const CTarget&) = delete;
    CTarget& operator=(const CTarget&) = delete;
    virtual ~CTarget() = default;

    virtual const MessageMap* GetMessageMap() const { return GetThisMessageMap(); }

    // Runs the handler the maps name for this message. False when there is none, or when the
    // handler asked for the default processing.
    bool DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

protected:
    static const MessageMap* GetThisMessageMap();

    // Called by a handler that wants the system's default processing of its message.
    void Default() { m_DefaultWanted = true; }

private:
    bool m_DefaultWanted = false;
};

}  // namespace ui

#define DECLARE_MESSAGE_MAP()                               \
protected:                                                  \
    static const ::ui::MessageMap* GetThisMessageMap();     \
                                                            \
public:                                                     \
    const ::ui::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                     \
    const ::ui::MessageMap* theClass::GetMessageMap() const {                      \
        return GetThisMessageMap();                                                \
    }                                                                              \
    const ::ui::MessageMap* theClass::GetThisMessageMap() {                        \
        using ThisClass = theClass;                                                \
        using TheBaseClass = baseClass;                                            \
        static const ::ui::MessageMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                      \
    {0, 0, 0, 0, nullptr}};                                                    \
    static const ::ui::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                               \
    }

#define UI_THUNK(body)                                                                    \
    [](::ui::CTarget* target, WPARAM wParam, LPARAM lParam, LRESULT& result) {           \
        [[maybe_unused]] auto* self = static_cast<ThisClass*>(target);                    \
        (void)wParam;                                                                     \
        (void)lParam;                                                                     \
        (void)result;                                                                     \
        body;                                                                             \
    }

#define ON_COMMAND(id, handler) \
    {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), UI_THUNK(self->handler())},

#define ON_BN_CLICKED(id, handler)                                       \
    {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), static_cast<UINT>(id), \
     UI_THUNK(self->handler())},

#define ON_MESSAGE(message, handler) \
    {message, 0, 0, 0, UI_THUNK(result = self->handler(wParam, lParam))},

#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, UI_THUNK(self->OnPaint())},

#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, UI_THUNK(self->OnTimer(static_cast<UINT_PTR>(wParam)))},

#define ON_WM_QUERYDRAGICON() \
    {WM_QUERYDRAGICON, 0, 0, 0, UI_THUNK(result = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))},

#define ON_WM_DEVICECHANGE()                                                                      \
    {WM_DEVICECHANGE, 0, 0, 0,                                                                   \
     UI_THUNK(result = self->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam)))},

// One colour message per kind of control; the handler learns the kind as CTLCOLOR_*.
#define UI_CTLCOLOR_ENTRY(message)                                                           \
    {message, 0, 0, 0,                                                                      \
     UI_THUNK(result = reinterpret_cast<LRESULT>(self->OnCtlColor(                          \
                  reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam),            \
                  static_cast<UINT>(message - WM_CTLCOLORMSGBOX))))},
#define ON_WM_CTLCOLOR()                     \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORMSGBOX)     \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT)       \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX)    \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORBTN)        \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORDLG)        \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORSCROLLBAR)  \
    UI_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC)
