// The installation helper as the library sees it: one process with administrator rights,
// started once per authorization and asked to do the privileged steps of an installation.
// As root the library starts it directly; otherwise through pkexec, which asks the user once.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace qm::native {

class HelperProcess {
public:
    // Starts the helper and waits until it is ready. A refused or dismissed prompt fails with
    // exactly authorizationCanceledText; a missing pkexec or helper with a text saying so.
    static std::unique_ptr<HelperProcess> start();

    // Closes the channel, which ends the helper, and waits for its end.
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Sends one request and waits for its answer; a failure is a NativeFailure with context and
    // the helper's reason.
    void request(const std::vector<std::string>& texts, const std::string& context);

    pid_t pid() const { return _pid; }

private:
    HelperProcess(pid_t pid, UniqueFd channel) : _pid(pid), _channel(std::move(channel)) {}

    pid_t _pid;
    UniqueFd _channel;
    std::mutex _mutex;
};

}  // namespace qm::native
