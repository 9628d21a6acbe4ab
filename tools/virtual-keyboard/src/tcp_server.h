// The virtual HID bus on loopback TCP (POSIX sockets, one thread, poll).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stop_conditions.h"
#include "virtual_bus.h"

namespace vkbd {

class CTcpServer : public CBusListener {
public:
    CTcpServer();
    ~CTcpServer() override;
    CTcpServer(const CTcpServer&) = delete;
    CTcpServer& operator=(const CTcpServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port).
    bool listen(std::uint16_t port, std::string& error);
    std::uint16_t port() const { return m_Port; }

    // Serves until a stop condition holds, then closes every connection.
    void run(CBusModel& bus, const StopConditions& stop);

    void onInputReport(const std::string& path, const Report& report) override;
    void onArrive(const InterfaceInfo& iface) override;
    void onRemove(const std::string& path) override;
    void onDisconnect(const std::string& path) override;

private:
    struct Connection;

    std::uint64_t nowMs() const;
    void accept();
    void readFrom(Connection& c);
    void handleLines(Connection& c);
    void handleCommand(Connection& c, const std::string& line);
    void beginClose(Connection& c);
    void flush(Connection& c);
    void closeNow(Connection& c);

    int m_ListenFd = -1;
    std::uint16_t m_Port = 0;
    std::uint64_t m_StartNs = 0;
    CBusModel* m_Bus = nullptr;
    std::vector<std::unique_ptr<Connection>> m_Connections;
};

}  // namespace vkbd
