// The privileged side of the test variant's sandbox: a signed installer bundle holding the
// installation helper, and a fake pkexec that runs that helper as root for an unprivileged
// caller (or refuses, with a chosen status) and counts its runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qm::native::testing {

// The test variant's applications folder, emptied, reachable by nobody, once no helper of an
// earlier test is still ending. The helper's build record is removed too.
std::string freshApplicationsFolder();

struct SigningKey {
    std::string privateKey;
    std::string publicKey;
};

// A new Ed25519 key pair in folder, named name.pem and name.pub.pem.
SigningKey makeSigningKey(const std::string& folder, const std::string& name);

// Signs the folder bundle with key.
void signBundle(const std::string& bundle, const SigningKey& key);

// The builds of the helper a test can put into the sandbox.
enum class HelperBuild {
    // The test variant, built without a trusted signer: it trusts the key that signed its own
    // bundle when it starts, as every development build does.
    Development,
    // The same helper with the test anchor compiled in as its one trusted signer, as a release
    // build has the release key.
    Anchored,
};

// The key pair compiled into the anchored helper.
SigningKey anchorKey();

// The sandbox's installer bundle: the folder that holds the helper.
std::string helperBundle();

// Puts a fresh copy of the built helper into the sandbox's installer bundle and signs that
// bundle with key.
void installHelper(const SigningKey& key, HelperBuild build = HelperBuild::Development);

// Installs the fake pkexec (setuid root), ending with status instead of running the helper when
// status is not 0; std::nullopt removes it. Empties its log.
void installFakePkexec(std::optional<int> status);

// The arguments of every run of the fake pkexec since it was installed, one run a line.
std::vector<std::string> pkexecRuns();

// How many processes run the program at path as their executable.
int runningProcessesOf(const std::string& path);
// How many processes run the sandbox's helper as their executable.
int runningHelpers();
// How many run the sandbox's pkexec: each is on its way to becoming a helper.
int runningPkexecs();
// For a failure's message: each such process with its parent, age, state, what it waits on (wchan
// and kernel stack), its descriptors and who holds the other end of each of its sockets.
std::string describeRunningHelpers();
// How many processes removing a replaced bundle or a detached image run (named qm-remove).
int runningRemovals();
// Kills them, as a power cut would end them.
void killRemovals();

}  // namespace qm::native::testing
