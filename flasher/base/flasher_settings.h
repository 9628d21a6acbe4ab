// The flasher's one record of options, image and update progress.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zapload {

// The largest image whose progress percentage (offset * 100) still fits 32 bits.
inline constexpr std::uint32_t kMaxImageLength = 42949672;

enum class UpdateState : std::int32_t {
    Idle = 0,
    Begin = 1,
    QueryingDevice = 2,
    WaitingBootloader = 3,
    CheckingModel = 4,
    QueryingBootloader = 5,
    SettingProtocol = 6,
    StartingUpdate = 7,
    WritingData = 8,
    Verifying = 9,
    Completed = 10,
};

// What the loader fills from a firmware file.
struct FirmwareImage {
    std::vector<std::uint8_t> imageData;  // the bytes to write start at offset 0
    std::uint32_t imageLength = 0;        // how many bytes of imageData are written and verified
    std::uint32_t imageCrc = 0;           // first check word of VerifyImage
    std::uint32_t imageCheck = 0;         // second check word of VerifyImage
    std::uint8_t modelByte = 0;           // byte 1 of every request frame
    std::uint8_t protocolMask = 0;        // protocol options the image demands; 0 demands none

    void release() {
        imageData.clear();
        imageData.shrink_to_fit();
    }
};

struct FlasherSettings {
    std::string firmwarePath;
    std::uint16_t appVendorId = 0;
    // Only element 0 is ever set (-dp); the other two stay 0 and still take part in matching.
    std::array<std::uint16_t, 3> appProductIds{};
    std::uint16_t bootVendorId = 0;
    std::uint16_t bootProductId = 0;

    FirmwareImage image;

    UpdateState updateState = UpdateState::Idle;
    std::uint32_t writeOffset = 0;
    std::uint8_t chunkAttempts = 0;
    std::uint8_t chunkLength = 0;
};

}  // namespace zapload
