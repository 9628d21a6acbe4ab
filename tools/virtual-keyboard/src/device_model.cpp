/*
 * Simulates the firmware of one keyboard: the host's output reports go in, and effects come out,
 * which the caller carries out. Effects are input reports to send, interfaces to remove or add
 * after a delay, and requests to save the image. onOutputReport screens each report by interface,
 * frame and fault settings. It then lets answer build the reply fields and change the update
 * state. Mode changes come last, after the reply, because they take the interfaces away. State is
 * kept across calls: mode, request count, sticky silence, the image being written and whether it
 * verified.
 */
#include "device_model.h"

#include <algorithm>
#include <utility>

namespace vkbd {

namespace {

// Status values of the reply's status byte.
constexpr std::uint8_t kStatusOk = 0x00;
// Any other value in byte 9 is left to the command; VerifyImage puts its verdict in byte 10.
constexpr std::uint8_t kStatusRefused = 0x01;
constexpr std::uint8_t kStatusBadLength = 0x02;
constexpr std::uint8_t kStatusUnknownCommand = 0xFF;

// A version of up to this many characters fits in one report together with
// its terminating zero, the checksum and a length byte of at most 25.
constexpr std::size_t kShortVersionLimit = 6;

// Pads with zeros up to width and cuts longer text: "AB" at width 4 gives 41 42 00 00.
void putText(std::vector<std::uint8_t>& fields, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        fields.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// Little-endian: bytes 78 56 34 12 give 0x12345678.
std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

// The application version is copied so a finished update can replace it without touching the
// configuration.
CDeviceModel::CDeviceModel(DeviceConfig config)
    : m_Config(std::move(config)),
      m_Mode(m_Config.startInBootloader ? Mode::Bootloader : Mode::Application),
      m_AppVersion(m_Config.version) {}

std::vector<InterfaceInfo> CDeviceModel::applicationInterfaces() const {
    // The main interface first, then the extra collections in configured order.
    std::vector<InterfaceInfo> all{m_Config.app};
    all.insert(all.end(), m_Config.extras.begin(), m_Config.extras.end());
    return all;
}

std::vector<InterfaceInfo> CDeviceModel::initialInterfaces() const {
    if (m_Mode == Mode::Bootloader) return {m_Config.boot};
    return applicationInterfaces();
}

const InterfaceInfo& CDeviceModel::activeInterface() const {
    // Gone also gives the application interface, but onOutputReport returns before using it in
    // that mode.
    return m_Mode == Mode::Bootloader ? m_Config.boot : m_Config.app;
}

bool CDeviceModel::silenced(std::uint8_t command) {
    const FaultConfig& f = m_Config.faults;
    // Silence is sticky. With silentFromRequest = 3, the first two well-formed requests are
    // answered and the third and all later ones are not.
    if (f.silentFromRequest != 0 && m_RequestCount >= f.silentFromRequest) m_Silent = true;
    if (f.silentFromCommand && *f.silentFromCommand == command) m_Silent = true;
    return m_Silent;
}

void CDeviceModel::leave(std::vector<InterfaceInfo> gone, std::vector<InterfaceInfo> coming, std::uint32_t atMs,
                         std::uint32_t arriveAfterMs, std::vector<Effect>& effects) const {
    // Removals happen at atMs and arrivals arriveAfterMs after that. A 1500 ms late reply with a
    // 1000 ms boot delay removes at 1500 and adds at 2500.
    for (InterfaceInfo& iface : gone) {
        Effect e;
        e.kind = Effect::Kind::Remove;
        e.delayMs = atMs;
        e.iface = std::move(iface);
        effects.push_back(std::move(e));
    }
    for (InterfaceInfo& iface : coming) {
        Effect e;
        e.kind = Effect::Kind::Arrive;
        e.delayMs = atMs + arriveAfterMs;
        e.iface = std::move(iface);
        effects.push_back(std::move(e));
    }
}

std::vector<std::uint8_t> CDeviceModel::versionFields() const {
    const std::string& version = m_Mode == Mode::Bootloader ? m_Config.bootVersion : m_AppVersion;
    std::vector<std::uint8_t> fields{kStatusOk};   // byte 9
    putText(fields, m_Config.model, kMaxModelLength);  // bytes 10..19
    fields.push_back(0);                           // byte 20
    fields.push_back(0);                           // byte 21
    // "1.23" (4 characters) takes 5 bytes, text and zero. A 20-character version always fills
    // bytes 22 to 41 and needs a second report.
    if (!m_Config.longVersionReply && version.size() <= kShortVersionLimit) {
        // The zero after the text keeps the checksum, which follows at once,
        // out of the version a host reads up to the first zero.
        putText(fields, version, version.size() + 1);
    } else {
        putText(fields, version, kMaxVersionLength);  // bytes 22..41
    }
    return fields;
}

ReplyContent CDeviceModel::answer(const Request& request, std::vector<Effect>& effects) {
    const std::uint8_t cmd = request.command();
    const std::span<const std::uint8_t> params = request.params();
    const bool inBootloader = m_Mode == Mode::Bootloader;
    ReplyContent reply;
    reply.echo = cmd;

    auto saveImage = [&effects] {
        Effect e;
        e.kind = Effect::Kind::SaveImage;
        effects.push_back(e);
    };

    switch (cmd) {
        case command::GetVersion:
            reply.fields = versionFields();
            break;
        case command::GetProtocol: {
            const std::uint16_t version = inBootloader ? m_Config.bootProtocolVersion : m_Config.protocolVersion;
            const std::uint8_t options = inBootloader
                                             ? m_Config.bootProtocolOptions.value_or(m_Config.protocolOptions)
                                             : m_Config.protocolOptions;
            // Only the application asks for a switch; the bootloader always reports 0.
            const bool wantsSwitch = !inBootloader && m_Config.switchNeeded;
            // The protocol version goes low byte first: 0x0102 is sent as 02 01.
            reply.fields = {kStatusOk, static_cast<std::uint8_t>(version & 0xFF), static_cast<std::uint8_t>(version >> 8),
                            options, static_cast<std::uint8_t>(wantsSwitch ? 1 : 0)};
            break;
        }
        case command::SetProtocol: {
            const std::uint8_t offered = inBootloader ? m_Config.bootProtocolOptions.value_or(m_Config.protocolOptions)
                                                      : m_Config.protocolOptions;
            std::uint8_t status = kStatusOk;
            if (params.size() != 1)
                status = kStatusBadLength;
            else if (m_Config.faults.refuseSetProtocol || (params[0] & ~offered) != 0)
                status = kStatusRefused;
            else
                m_OptionsInUse = params[0];
            reply.fields = {status};
            break;
        }
        case command::StartUpdate:
            // Restarts the image and the per-chunk failure counts, so an update can be begun again
            // from scratch.
            m_Image.clear();
            m_ChunksAccepted = 0;
            m_ChunkFailuresSeen.clear();
            m_Verified = false;
            saveImage();
            reply.fields = {kStatusOk};
            break;
        case command::WriteData:
            // Parameters are appended in arrival order in either mode; the model keeps no chunk
            // offsets.
            m_Image.insert(m_Image.end(), params.begin(), params.end());
            ++m_ChunksAccepted;
            reply.fields = {kStatusOk};
            break;
        case command::VerifyImage: {
            const std::uint32_t crc = crc32Jam(m_Image);
            bool ok = false;
            if (params.size() == 8) {
                const std::uint32_t first = readLe32(params, 0);
                const std::uint32_t second = readLe32(params, 4);
                // Without expectedCheck the second word must equal the first, so both must match
                // the CRC.
                ok = first == crc && second == m_Config.expectedCheck.value_or(first);
            }
            if (m_Config.faults.refuseVerify) ok = false;
            m_Verified = ok;
            saveImage();
            // Byte 9 is not the status here: byte 10 is. Bytes 11..14 give the
            // CRC the device computed, which helps when reading a log.
            reply.fields = {kStatusOk,
                            ok ? kStatusOk : kStatusRefused,
                            static_cast<std::uint8_t>(crc & 0xFF),
                            static_cast<std::uint8_t>(crc >> 8 & 0xFF),
                            static_cast<std::uint8_t>(crc >> 16 & 0xFF),
                            static_cast<std::uint8_t>(crc >> 24 & 0xFF)};
            break;
        }
        case command::FinishUpdate:
            saveImage();
            reply.fields = {kStatusOk};
            break;
        case command::EnterBootloader:
            reply.fields = {kStatusOk};
            // The mode change for this command happens in onOutputReport, after the reply.
            break;
        default:
            reply.fields = {kStatusUnknownCommand};
            break;
    }
    return reply;
}

std::vector<Effect> CDeviceModel::onOutputReport(const std::string& path, const Report& report) {
    std::vector<Effect> effects;
    // Reports to another interface, such as an extra collection or the inactive mode's interface,
    // are ignored, as is everything once the device is gone.
    if (m_Mode == Mode::Gone || path != activeInterface().path) return effects;

    Request request;
    // Kept in m_LastFrameError, so the reason a frame went unanswered can be read back afterwards.
    m_LastFrameError = parseRequest(report, request);
    // A damaged frame gets no reply at all: the host sees a time-out, as it
    // would with a device that dropped the report.
    if (m_LastFrameError != FrameError::None) return effects;

    // Counted before the silence check, so a silenced request still counts as a request.
    ++m_RequestCount;
    const std::uint8_t cmd = request.command();
    if (silenced(cmd)) return effects;

    const FaultConfig& faults = m_Config.faults;
    if (cmd == command::WriteData) {
        // Checked before the chunk is accepted: K = 0 vanishes on the first WriteData after
        // StartUpdate. The save effect records what had arrived by then.
        if (faults.vanishAfterChunks && m_ChunksAccepted == *faults.vanishAfterChunks) {
            std::vector<InterfaceInfo> gone =
                m_Mode == Mode::Bootloader ? std::vector<InterfaceInfo>{m_Config.boot} : applicationInterfaces();
            m_Mode = Mode::Gone;
            Effect save;
            save.kind = Effect::Kind::SaveImage;
            effects.push_back(save);
            leave(std::move(gone), {}, 0, 0, effects);
            return effects;
        }
        auto failing = faults.chunkFailures.find(m_ChunksAccepted);
        // With chunkFailures {2: 3}, the third chunk goes unanswered three times and is accepted
        // on its fourth arrival. The counts restart with each StartUpdate.
        if (failing != faults.chunkFailures.end() && m_ChunkFailuresSeen[m_ChunksAccepted] < failing->second) {
            ++m_ChunkFailuresSeen[m_ChunksAccepted];
            return effects;
        }
    }

    ReplyContent reply = answer(request, effects);
    if (faults.noMarker.matches(cmd)) reply.marker = 0x00;
    // The cast wraps an echo of 0xFF to 0x00.
    if (faults.wrongEcho.matches(cmd)) reply.echo = static_cast<std::uint8_t>(cmd + 1);
    // The delay applies to every report of a reply and, below, shifts the interface change with
    // it.
    const std::uint32_t delay = faults.late.matches(cmd) ? faults.lateMs : 0;

    for (const Report& r : buildReply(request, reply)) {
        Effect e;
        e.kind = Effect::Kind::Input;
        e.delayMs = delay;
        // Taken before any mode change, so the reply goes out on the interface the request came
        // from.
        e.iface = activeInterface();
        e.report = r;
        effects.push_back(e);
    }

    // The interface changes only after the reply has left, so a host that
    // ignores the reply still sees it before the connection closes.
    if (cmd == command::EnterBootloader && m_Mode == Mode::Application) {
        m_Mode = Mode::Bootloader;
        leave(applicationInterfaces(), {m_Config.boot}, delay, m_Config.bootDelayMs, effects);
    } else if (cmd == command::FinishUpdate && m_Verified && m_Config.restartDelayMs) {
        std::vector<InterfaceInfo> gone =
            m_Mode == Mode::Bootloader ? std::vector<InterfaceInfo>{m_Config.boot} : applicationInterfaces();
        m_Mode = Mode::Application;
        m_Verified = false;
        if (m_Config.newVersion) m_AppVersion = *m_Config.newVersion;
        leave(std::move(gone), applicationInterfaces(), delay, *m_Config.restartDelayMs, effects);
    }
    return effects;
}

}  // namespace vkbd
