// A host served from within the program's own process (see ServedRoad.h).
#include "ServedRoad.h"

#include <cstdlib>
#include <filesystem>

namespace vanq {

// Brings the parts up in the order they depend on one another: devices booted, server listening,
// its thread running, road connected. Start hands back null at the first step that fails, and the
// destructor then undoes whatever had been reached, which is why it tests each part.
std::unique_ptr<ServedRoad> ServedRoad::Start(const std::vector<host::DeviceSpec>& devices,
                                              host::HostOptions options, bool is32Bit)
{
    std::unique_ptr<ServedRoad> served(new ServedRoad);
    served->machine_ = std::make_unique<host::Host>(std::move(options));
    served->machine_->Boot(devices);
    served->server_ = std::make_unique<host::HostServer>(*served->machine_);
    // mkdtemp makes the folder for this user only, as the server asks of a socket's folder.
    std::string folder = (std::filesystem::temp_directory_path() / "vanq-served-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return nullptr;
    // Stored before Listen, so a failure from here on still gets the folder removed.
    served->folder_ = folder;
    const std::string socket = folder + "/host.sock";
    host::ServeFailure failure;
    if (!served->server_->Listen(socket, &failure).empty()) return nullptr;
    host::HostServer* server = served->server_.get();
    served->serving_ = std::thread([server] { server->Serve(); });
    std::string problem;
    served->road_ = HostRoad::Connect(socket, is32Bit, &problem);
    if (!served->road_) return nullptr;
    return served;
}

ServedRoad::~ServedRoad()
{
    road_.reset();
    if (server_) server_->RequestStop();
    // The serving thread uses the server through a bare pointer, so it must have ended before the
    // server is destroyed.
    if (serving_.joinable()) serving_.join();
    server_.reset();
    if (machine_) machine_->Shutdown();
    machine_.reset();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace vanq
