/*
 * Adds a text number to its language's base: caption 6 gives 135 in Simplified Chinese, 244
 * otherwise.
 */
#include "ui_text_rule.h"

namespace updater {

bool usesChineseTexts(std::uint16_t language) {
    return language == kSimplifiedChineseLanguage;
}

unsigned uiStringId(std::uint16_t language, unsigned textNumber) {
    return (usesChineseTexts(language) ? kChineseTextBase : kEnglishTextBase) + textNumber;
}

}  // namespace updater
