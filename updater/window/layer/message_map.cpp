/*
 * Dispatches a message by walking the class's own map, then each base class's map up to the root,
 * whose map holds only the terminator. The first matching entry's thunk runs, and no later entry
 * or map is searched.
 */
#include "message_map.h"

namespace ui {

const MessageMap* CTarget::GetThisMessageMap() {
    static const MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const MessageMap map{nullptr, entries};
    return &map;
}

bool CTarget::DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    for (const MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->thunk != nullptr; ++entry) {
            if (entry->message != message) {
                continue;
            }
            // For WM_COMMAND, wParam's low word is the control ID and its high word the
            // notification code. ON_COMMAND entries carry code 0, the same value as BN_CLICKED, so
            // they also match a button click.
            if (message == WM_COMMAND &&
                (entry->code != code || id < entry->idFirst || id > entry->idLast)) {
                continue;
            }
            // A handler may itself send messages that come back here; each keeps its own
            // request for default processing.
            const bool outer = m_DefaultWanted;
            m_DefaultWanted = false;
            result = 0;
            entry->thunk(this, wParam, lParam, result);
            const bool handled = !m_DefaultWanted;
            m_DefaultWanted = outer;
            return handled;
        }
    }
    return false;
}

}  // namespace ui
