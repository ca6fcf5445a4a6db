#include "quorvia/platform/command_runner.h"
#include "quorvia/platform/tunnel_os.h"

namespace quorvia {

std::shared_ptr<TunnelOs> createTunnelOs() {
    return std::make_shared<WindowsTunnelOs>(std::make_shared<ProcessCommandRunner>());
}

} // namespace quorvia
