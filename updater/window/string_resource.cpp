#include "string_resource.h"

std::wstring LoadStringResource(HMODULE module, unsigned id) {
    // Strings are stored sixteen to a block: block id / 16 + 1, entry id % 16, each entry a
    // length and that many UTF-16 characters.
    HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(id / 16 + 1), MAKEINTRESOURCEW(6));
    if (found == nullptr) {
        return {};
    }
    HGLOBAL loaded = ::LoadResource(module, found);
    const auto* block = static_cast<const WCHAR*>(::LockResource(loaded));
    const DWORD size = ::SizeofResource(module, found) / sizeof(WCHAR);
    if (block == nullptr) {
        return {};
    }
    DWORD at = 0;
    for (unsigned entry = 0; entry < id % 16; ++entry) {
        if (at >= size) {
            return {};
        }
        at += 1 + block[at];
    }
    if (at >= size || at + 1 + block[at] > size) {
        return {};
    }
    return std::wstring(block + at + 1, block[at]);
}
