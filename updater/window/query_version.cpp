// The version query: the flasher lists the keyboard's firmware version, read on the window's
// thread before the update button is offered.
#include <algorithm>

#include "device_version.h"
#include "flasher_command.h"
#include "flasher_pipe.h"
#include "flasher_process.h"
#include "pipe_chunk_source.h"
#include "update_dlg.h"

// Runs on the window's thread and blocks it until the read loop ends on a version line, on the
// stop event or when the time-out allowance is used up. The button stays disabled meanwhile;
// IdentifyKeyboard enables it afterwards.
void CUpdateDlg::QueryDeviceVersion() {
    MakeFlasherPipe(g_FlasherPipe);
    STARTUPINFOW startup = FlasherStartupInfo(g_FlasherPipe.writeEnd);
    const std::wstring directory = FlasherDirectory();
    g_pUpdateButton->EnableWindow(FALSE);
    StartFlasher(updater::versionCommandLine(directory), startup);
    ReadVersionLine();
}

void CUpdateDlg::ReadVersionLine() {
    PipeChunkSource source(g_FlasherPipe.readEnd, m_StopEvent);
    updater::runReadLoop(source, source, g_FlasherPipe.receiveBuffer,
                         [](std::span<const char> buffer, std::size_t received) {
                             const auto version = updater::checkVersionChunk(buffer, received);
                             if (!version) {
                                 return updater::ChunkVerdict::KeepReading;
                             }
                             // On a match the version is copied into deviceVersion and
                             // versionKnown is set to 1, which keeps later arrivals from querying
                             // again; with no match it stays 0 and the next arrival queries anew.
                             std::copy(version->begin(), version->end(), deviceVersion);
                             versionKnown = 1;
                             return updater::ChunkVerdict::Stop;
                         });
}
