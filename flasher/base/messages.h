// Every console text of the flasher. The Chinese texts are code page 936 (GBK) bytes; the
// window program and users' scripts match these bytes, typos included.
#pragma once

namespace zapload {

// zapload 升级工具，版本 0.14
inline constexpr const char kHelpText1[] = "zapload \xC9\xFD\xBC\xB6\xB9\xA4\xBE\xDF\xA3\xAC\xB0\xE6\xB1\xBE 0.14\n";
// 用法: zapload [参数] ...
inline constexpr const char kHelpText2[] = "\xD3\xC3\xB7\xA8: zapload [\xB2\xCE\xCA\xFD] ...\n  -h\t\t\t\xB4\xF2\xD3\xA1\xB0\xEF\xD6\xFA\n  -v\t\t\t\xCF\xD4\xCA\xBE\xB0\xE6\xB1\xBE\n";
//   -f <文件>		固件程序的文件路径
inline constexpr const char kHelpText3[] = "  -f <\xCE\xC4\xBC\xFE>\t\t\xB9\xCC\xBC\xFE\xB3\xCC\xD0\xF2\xB5\xC4\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6\n  -dv <VID>\t\tHid \xC9\xE8\xB1\xB8\xB5\xC4VID\xA3\xA8" "16\xBD\xF8\xD6\xC6\xA3\xA9\n  -dp <PID>\t\tHid \xC9\xE8\xB1\xB8\xB5\xC4PID\xA3\xA8" "16\xBD\xF8\xD6\xC6\xA3\xA9\n  -bv <VID>\t\tHid \xC9\xE8\xB1\xB8 bootloader \xC4\xA3\xCA\xBD\xCF\xC2\xB5\xC4VID\xA3\xA8" "16\xBD\xF8\xD6\xC6\xA3\xA9\n  -bp <PID>\t\tHid \xC9\xE8\xB1\xB8 bootloader \xC4\xA3\xCA\xBD\xCF\xC2\xB5\xC4PID\xA3\xA8" "16\xBD\xF8\xD6\xC6\xA3\xA9\n  -r\t\t\t\xB6\xC1\xC8\xA1\xB9\xCC\xBC\xFE\xB0\xE6\xB1\xBE\n";
// (usage examples)
inline constexpr const char kHelpText4[] = "\n\xCA\xBE\xC0\xFD: \n \xB8\xFC\xD0\xC2\xB9\xCC\xBC\xFE\n  zapload -f C:\\firmware.bin -dv abcd -dp 1234 -bv abcd -bp 1000\n  zapload -f C:\\firmware.bin -dv abcd -dp 1234\n\n \xB6\xC1\xC8\xA1\xC9\xE8\xB1\xB8\xB0\xE6\xB1\xBE\n  zapload -r -dv abcd -dp 1234";

// main prints this when lockDevices reports that another run holds the devices, before any backend
// is created.
inline constexpr const char kMsgAnotherRun[] = "Error: Another zapload is already running\n";
// listAll prints this when a firmware path was given alongside the listing, and then lists the
// versions anyway.
inline constexpr const char kMsgRAndF[] = "Please don't use -r and -f at the same time\n";
// This message has no trailing newline, and listAll passes it to error through "%s" rather than as
// the format.
inline constexpr const char kMsgNoDevice[] = "No specified VID/PID HID device detected!";
// Its text up to the %s equals contract::kVersionMarker, which the window reads from its pipe, so
// every byte of that lead-in must stay as it is. listAll fills the %s with printableText of the
// reply.
inline constexpr const char kMsgVersion[] = "Deveice Firmware Version: %s\n";
// Like kMsgNoDevice, this message lacks a trailing newline.
inline constexpr const char kMsgInvalidFile[] = "Error: The input file is not a valid firmware file!";
inline constexpr const char kMsgDeviceNotConnected[] = "Device not connected\n";
inline constexpr const char kMsgMultipleDevices[] =
    "Multiple HID devices detected, please disconnect other HID devices\n";
inline constexpr const char kMsgSwitching[] = "Swithing to bootloader...\n";
inline constexpr const char kMsgWaitingBootloader[] = "Waiting bootloader...\n";
inline constexpr const char kMsgBootloaderConnected[] = "Bootloader Connected\n";
inline constexpr const char kMsgSwitchTimeout[] = "Error: Switch to bootloader timeout\n";
inline constexpr const char kMsgIncorrectModel[] = "Error: Incorrect bootloader model\n";
inline constexpr const char kMsgGetBootloaderProtocol[] = "Get bootloader protocol version...\n";
inline constexpr const char kMsgUnknownProtocol[] = "Error: Unknown protocol version\n";
inline constexpr const char kMsgProtocolMismatch[] = "Error: Protocol version mismatch\n";
inline constexpr const char kMsgSetProtocolFailed[] = "Error: set procotol failed\n";
inline constexpr const char kMsgStartUpdating[] = "Start updating\n";
inline constexpr const char kMsgWritingData[] = "Writing firmware data...\n";
// printf turns %% into one '%', so the line starts with contract::kProgressMarker. For 42 it reads
// "Process: %42" followed by a carriage return, which lets the next figure overwrite it on a
// terminal.
inline constexpr const char kMsgProgress[] = "Process: %%%d\r";
// This is the same line ended with a newline, so the last figure stays on screen.
inline constexpr const char kMsgProgressDone[] = "Process: %%%d\n";
inline constexpr const char kMsgVerifying[] = "Verifying...\n";
inline constexpr const char kMsgVerifyFailed[] = "Verify failed\n";
// This matches contract::kCompletedMarker up to the newline, which the window reads from its pipe.
inline constexpr const char kMsgUpdateCompleted[] = "Update completed\n";
// The full-width exclamation marks are GBK A3 A1.
inline constexpr const char kMsgHexUnknownNvm[] = "Error:Unknown NVM type of hex file\xA3\xA1";
// Its non-ASCII bytes keep GbkConverter::convert from passing it unchanged on a locale that is not
// GBK.
inline constexpr const char kMsgHexReadFailed[] = "Error\xA3\xA1Reading hex file failed!";
inline constexpr const char kMsgHexNoSection[] = "Error: Get section information failed!";
inline constexpr const char kMsgParseV2[] = "parseV2FileHeader";

// Failures that have no message of their own above: each names the step that got no answer, or
// what the program ran out of. The window program reads none of them.
inline constexpr const char kMsgNoAnswerProtocol[] = "Error: No answer to get protocol version\n";
// Like every message of this group, it holds no '%' and ends in a newline, so it could be passed
// to error as the format itself.
inline constexpr const char kMsgNoAnswerModelCheck[] = "Error: No answer to bootloader model check\n";
inline constexpr const char kMsgNoAnswerBootloaderProtocol[] =
    "Error: No answer to get bootloader protocol version\n";
inline constexpr const char kMsgNoAnswerStart[] = "Error: No answer to start updating\n";
inline constexpr const char kMsgNoAnswerWrite[] = "Error: No answer to writing firmware data\n";
inline constexpr const char kMsgNoAnswerVersion[] = "Error: No answer to read firmware version\n";
// listVersions prints this when std::bad_alloc escapes the listing.
inline constexpr const char kMsgOutOfMemory[] = "Error: Out of memory\n";
// listVersions prints this when std::system_error escapes the listing.
inline constexpr const char kMsgNoThread[] = "Error: Cannot start a thread\n";

}  // namespace zapload
