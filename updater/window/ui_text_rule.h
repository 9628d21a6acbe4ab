// Which string of the program's table a text number stands for, by interface language.
#pragma once

#include <cstdint>

namespace updater {

// The one language that gets the Chinese texts; every other one, Chinese (Taiwan) included,
// gets the English ones.
inline constexpr std::uint16_t kSimplifiedChineseLanguage = 0x0804;

inline constexpr unsigned kChineseTextBase = 129;
inline constexpr unsigned kEnglishTextBase = 238;
inline constexpr unsigned kTextCount = 17;

// Text numbers the window uses.
inline constexpr unsigned kTextFileType = 3;
inline constexpr unsigned kTextUpgraded = 4;
inline constexpr unsigned kTextNewFirmware = 5;
inline constexpr unsigned kTextCaption = 6;
inline constexpr unsigned kTextUpdateButton = 12;
inline constexpr unsigned kTextInstructions = 14;

bool usesChineseTexts(std::uint16_t language);

// String ID of text number textNumber (0 to 16) for the given interface language.
unsigned uiStringId(std::uint16_t language, unsigned textNumber);

}  // namespace updater
