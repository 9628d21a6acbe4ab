#include "update_driver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../base/messages.h"
#include "../hid/hid_manager.h"
#include "frames.h"

namespace zapload {

bool endFailed(FlasherSettings& settings, Console& console, const char* message) {
    if (message != nullptr) console.error("%s", message);
    settings.image.release();
    settings.updateState = UpdateState::Idle;
    return false;
}

namespace {

constexpr int kChunkAttempts = 6;
constexpr std::int64_t kBootloaderLimitSeconds = 10;
constexpr unsigned kBootloaderPollMs = 500;

class UpdateRun {
public:
    UpdateRun(FlasherSettings& settings, HidBackend& backend, Console& console, Clock& clock)
        : s_(settings), console_(console), clock_(clock), manager_(backend, settings) {}

    // Device selection, then the state machine. True when the update completed.
    bool run(const std::string& modelName) {
        modelName_ = modelName;
        manager_.refresh();
        if (manager_.deviceCount == 0) return fail(kMsgNoDevice);
        if (!selectDevice()) return false;
        lastPercent_ = 0;
        s_.updateState = UpdateState::Begin;
        for (;;) {
            switch (s_.updateState) {
                case UpdateState::Begin: s_.updateState = UpdateState::QueryingDevice; break;
                case UpdateState::QueryingDevice: if (!queryDevice()) return false; break;
                case UpdateState::WaitingBootloader: if (!waitBootloader()) return false; break;
                case UpdateState::CheckingModel: if (!checkModel()) return false; break;
                case UpdateState::QueryingBootloader: if (!queryBootloader()) return false; break;
                case UpdateState::SettingProtocol: if (!setProtocol()) return false; break;
                case UpdateState::StartingUpdate: if (!startUpdate()) return false; break;
                case UpdateState::WritingData: if (!writeChunk()) return false; break;
                case UpdateState::Verifying: if (!verify()) return false; break;
                case UpdateState::Completed: complete(); return true;
                case UpdateState::Idle: return false;
            }
        }
    }

    // Ends the run as failed with a line that names what went wrong, for the failures that
    // have no message of their own. An open progress line is ended first.
    bool failWith(const char* message) {
        console_.error(progressLineOpen_ ? "\n%s" : "%s", message);
        return fail();
    }

private:
    bool fail(const char* message = nullptr) { return endFailed(s_, console_, message); }

    int send(std::initializer_list<std::uint8_t> payload, std::uint8_t phase = 0) {
        return exchange(*target_, payload.begin(), payload.size(), phase, reply_);
    }

    // The exchange succeeded and its reply answers command with status byte statusIndex 0.
    bool acknowledged(int result, std::uint8_t command, std::size_t statusIndex) const {
        return result == kIoOk && replyAccepted(reply_, command) && reply_[statusIndex] == 0;
    }

    bool selectDevice() {
        int counted = 0;
        for (HidDeviceEntry* e = manager_.head; e != nullptr; e = e->next) {
            e->modelByte = s_.image.modelByte;
            if (readVersion(*e, model_, version_) != kIoOk) continue;
            console_.error(kMsgVersion, printableText(version_).c_str());
            if (modelName_ == model_) {
                ++counted;
                target_ = e;
            }
        }
        if (counted == 0) return fail(kMsgDeviceNotConnected);
        if (counted > 1) return fail(kMsgMultipleDevices);
        return true;
    }

    void takeProtocolReply() {
        if (!replyAccepted(reply_, kGetProtocol)) return;
        protocolVersion_ = static_cast<std::uint16_t>(reply_[10] | (reply_[11] << 8));
        deviceOptions_ = reply_[12];
    }

    // Narrows the image's demanded options to those the device offers.
    bool negotiate() {
        std::uint8_t& mask = s_.image.protocolMask;
        if (mask != 0 && (mask & deviceOptions_) == 0) return fail(kMsgProtocolMismatch);
        mask &= deviceOptions_;
        s_.updateState = UpdateState::SettingProtocol;
        return true;
    }

    bool queryDevice() {
        if (send({kGetProtocol}) != kIoOk) return failWith(kMsgNoAnswerProtocol);
        takeProtocolReply();
        // The switch flag counts even in a reply that is otherwise not accepted.
        if (reply_[3] > 9 && reply_[13] != 0) {
            console_.error(kMsgSwitching);
            noteBootloadersPresent();
            send({kEnterBootloader});
            s_.updateState = UpdateState::WaitingBootloader;
            switchStart_ = clock_.nowSeconds();
            target_ = nullptr;
            manager_.removeAll();
            return true;
        }
        if (protocolVersion_ != 1 && protocolVersion_ != 2) return fail(kMsgUnknownProtocol);
        return negotiate();
    }

    bool switchTimedOut() { return clock_.nowSeconds() - switchStart_ > kBootloaderLimitSeconds; }

    // Another device of the IDs may wait in its bootloader already, as a failed update leaves
    // one; it is never the device being switched. Noted before the switch is asked for, so
    // that the switched device's own bootloader cannot be among them.
    void noteBootloadersPresent() {
        bootloadersBefore_.clear();
        for (HidDeviceEntry* e = manager_.head; e != nullptr; e = e->next) {
            if (e != target_ && e->mode == DeviceMode::Bootloader) bootloadersBefore_.push_back(e->devicePath);
        }
    }

    // The newest listed bootloader that arrived after the switch. A bootloader noted before it
    // counts as arrived once a poll has seen it gone (its path may then name another device).
    HidDeviceEntry* arrivedBootloader() {
        std::erase_if(bootloadersBefore_, [this](const std::string& path) { return listed(path) == nullptr; });
        HidDeviceEntry* found = nullptr;
        for (HidDeviceEntry* e = manager_.head; e != nullptr; e = e->next) {
            const bool before = std::any_of(bootloadersBefore_.begin(), bootloadersBefore_.end(),
                                            [e](const std::string& p) { return samePathIgnoringCase(e->devicePath, p); });
            if (e->mode == DeviceMode::Bootloader && !before) found = e;
        }
        return found;
    }

    HidDeviceEntry* listed(const std::string& path) const {
        for (HidDeviceEntry* e = manager_.head; e != nullptr; e = e->next) {
            if (samePathIgnoringCase(e->devicePath, path)) return e;
        }
        return nullptr;
    }

    bool waitBootloader() {
        console_.error(kMsgWaitingBootloader);
        manager_.refresh();
        HidDeviceEntry* found = arrivedBootloader();
        if (found != nullptr) {
            found->modelByte = s_.image.modelByte;
            target_ = found;
            s_.updateState = UpdateState::CheckingModel;
            console_.error(kMsgBootloaderConnected);
        } else {
            clock_.sleepMs(kBootloaderPollMs);
        }
        if (switchTimedOut()) return fail(kMsgSwitchTimeout);
        return true;
    }

    bool checkModel() {
        if (readVersion(*target_, model_, version_) != kIoOk) {
            // Asked again on the next step, but not past the bootloader's time limit, and not at
            // once: a failure that comes without any wait would otherwise spin the processor.
            if (switchTimedOut()) return failWith(kMsgNoAnswerModelCheck);
            clock_.sleepMs(kBootloaderPollMs);
            return true;
        }
        if (modelName_ != model_) return fail(kMsgIncorrectModel);
        s_.updateState = UpdateState::QueryingBootloader;
        return true;
    }

    bool queryBootloader() {
        console_.error(kMsgGetBootloaderProtocol);
        if (send({kGetProtocol}) != kIoOk) return failWith(kMsgNoAnswerBootloaderProtocol);
        takeProtocolReply();
        if (protocolVersion_ != 1) return fail(kMsgUnknownProtocol);
        return negotiate();
    }

    bool setProtocol() {
        if (!acknowledged(send({kSetProtocol, s_.image.protocolMask}), kSetProtocol, 9)) {
            return fail(kMsgSetProtocolFailed);
        }
        s_.updateState = UpdateState::StartingUpdate;
        return true;
    }

    bool startUpdate() {
        console_.error(kMsgStartUpdating);
        if (send({kStartUpdate}, 1) != kIoOk) return failWith(kMsgNoAnswerStart);
        s_.updateState = UpdateState::WritingData;
        console_.error(kMsgWritingData);
        return true;
    }

    bool writeChunk() {
        FirmwareImage& img = s_.image;
        s_.chunkAttempts = 0;
        const std::uint32_t remaining = img.imageLength - s_.writeOffset;
        s_.chunkLength = static_cast<std::uint8_t>(remaining < 16 ? remaining : 16);
        std::uint8_t payload[17];
        payload[0] = kWriteData;
        std::memcpy(payload + 1, img.imageData.data() + s_.writeOffset, s_.chunkLength);
        int result;
        do {
            result = exchange(*target_, payload, 1u + s_.chunkLength, 1, reply_);
            ++s_.chunkAttempts;
        } while (result != kIoOk && s_.chunkAttempts < kChunkAttempts);
        if (result != kIoOk) return failWith(kMsgNoAnswerWrite);

        s_.writeOffset += s_.chunkLength;
        const auto percent = static_cast<std::uint32_t>(s_.writeOffset * 100u / img.imageLength);
        if (percent != lastPercent_) {
            lastPercent_ = static_cast<std::uint8_t>(percent);
            console_.error(percent == 100 ? kMsgProgressDone : kMsgProgress, static_cast<int>(percent));
            progressLineOpen_ = percent != 100;
        }
        if (s_.writeOffset >= img.imageLength) s_.updateState = UpdateState::Verifying;
        return true;
    }

    bool verify() {
        console_.error(kMsgVerifying);
        const std::uint32_t crc = s_.image.imageCrc, check = s_.image.imageCheck;
        const std::uint8_t payload[] = {
            kVerifyImage,
            static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
            static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24),
            static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8),
            static_cast<std::uint8_t>(check >> 16), static_cast<std::uint8_t>(check >> 24)};
        if (!acknowledged(exchange(*target_, payload, sizeof payload, 0, reply_), kVerifyImage, 10)) {
            return fail(kMsgVerifyFailed);
        }
        s_.updateState = UpdateState::Completed;
        return true;
    }

    void complete() {
        console_.error(kMsgUpdateCompleted);
        send({kFinishUpdate});
    }

    FlasherSettings& s_;
    Console& console_;
    Clock& clock_;
    CHidManager manager_;
    std::string modelName_;
    HidDeviceEntry* target_ = nullptr;
    // Bootloaders listed before the switch that no poll has yet seen gone.
    std::vector<std::string> bootloadersBefore_;
    // The last message printed is a progress line that ends in a carriage return.
    bool progressLineOpen_ = false;
    // Cleared once for the whole run.
    char model_[64] = {};
    char version_[64] = {};
    std::uint8_t reply_[kReplySize] = {};
    std::uint16_t protocolVersion_ = 0;
    std::uint8_t deviceOptions_ = 0;
    std::int64_t switchStart_ = 0;
    std::uint8_t lastPercent_ = 0;
};

}  // namespace

bool driveUpdate(FlasherSettings& settings, const std::string& modelName, HidBackend& backend,
                 Console& console, Clock& clock) {
    // Running out of memory or of threads ends the run like any other failure, with a line
    // that says which.
    std::optional<UpdateRun> run;
    try {
        run.emplace(settings, backend, console, clock);
        return run->run(modelName);
    } catch (const std::bad_alloc&) {
        return run ? run->failWith(kMsgOutOfMemory) : endFailed(settings, console, kMsgOutOfMemory);
    } catch (const std::system_error&) {
        return run ? run->failWith(kMsgNoThread) : endFailed(settings, console, kMsgNoThread);
    }
}

}  // namespace zapload
