// The installation helper runs as root and reads what the user's process sends it: a text past
// the channel's limit ends it, with a refusal, before it has read the rest. The helper is run
// directly on a socket pair, as the library starts it when it is root.
#include <gmock/gmock.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helper_channel.h"

extern char** environ;

namespace qm::native::testing {
namespace {

using ::testing::HasSubstr;

// The test variant's helper on one end of a socket pair; the test holds the other end.
class RunningHelper {
public:
    RunningHelper() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        _channel = ends[0];
        // A small buffer on our side, so that what the helper left unread cannot hide in it.
        const int bufferBytes = 16 * 1024;
        ::setsockopt(_channel, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
        ::setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        char* argv[] = {const_cast<char*>(QM_NB_TEST_HELPER_BUILT), nullptr};
        EXPECT_EQ(::posix_spawn(&_pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        const ReadOutcome hello = readText(_channel);
        EXPECT_TRUE(textOf(hello) != nullptr && *textOf(hello) == helperReady);
    }
    ~RunningHelper() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
        ::close(_channel);
    }

    int channel() const { return _channel; }

    // The exit status once the helper ended within the time, else -1 (it is still running).
    int endWithin(std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    // What the helper answered: the texts up to a closed channel.
    std::vector<std::string> answer(size_t texts) const {
        std::vector<std::string> read;
        while (read.size() < texts) {
            const ReadOutcome outcome = readText(_channel);
            if (textOf(outcome) == nullptr) {
                break;
            }
            read.push_back(*textOf(outcome));
        }
        return read;
    }

private:
    int _channel = -1;
    pid_t _pid = -1;
};

// Sends bytes as one blocking write; how many the helper's side took before it closed.
size_t sendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

std::string texts(const std::vector<std::string>& parts) {
    std::string bytes;
    for (const std::string& part : parts) {
        bytes += part;
        bytes += '\0';
    }
    return bytes;
}

std::string pathOfLength(size_t length) {
    return "/" + std::string(length - 1, 'p');
}

TEST(HelperChannelTest, AOneMebibyteTextEndsTheHelperWhichStopsReadingAtTheLimit) {
    RunningHelper helper;
    const std::string line(1024 * 1024, 'x');  // no NUL: one endless request word
    std::future<size_t> taken =
        std::async(std::launch::async, [&] { return sendAll(helper.channel(), line); });

    const int status = helper.endWithin(std::chrono::seconds(10));
    ::shutdown(helper.channel(), SHUT_WR);  // a helper that is still reading sees the end now

    EXPECT_EQ(status, 1) << "-1: the helper was still reading";
    EXPECT_LT(taken.get(), 256u * 1024) << "the helper read on past the limit";
    const std::vector<std::string> reply = helper.answer(2);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], replyFail);
    EXPECT_THAT(reply[1], HasSubstr("longer than " + std::to_string(maxTextLength) + " bytes"));
}

struct LengthCase {
    const char* name;
    size_t sourceLength;
    bool answered;  // false: the helper refuses the text and ends
};

class HelperTextLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HelperTextLength, APathUpToTheLimitIsReadWholeAndOnePastItEndsTheHelper) {
    RunningHelper helper;
    const std::string source = pathOfLength(GetParam().sourceLength);
    ASSERT_EQ(sendAll(helper.channel(), texts({requestInstall, source, "/not/the/destination"})),
              texts({requestInstall, source, "/not/the/destination"}).size());

    const std::vector<std::string> reply = helper.answer(2);

    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], replyFail);
    if (GetParam().answered) {
        // Read whole: the helper went on to judge the request itself.
        EXPECT_THAT(reply[1], ::testing::Not(HasSubstr("longer than")));
        ::shutdown(helper.channel(), SHUT_WR);
        EXPECT_EQ(helper.endWithin(std::chrono::seconds(10)), 0);
    } else {
        EXPECT_THAT(reply[1], HasSubstr("longer than"));
        EXPECT_EQ(helper.endWithin(std::chrono::seconds(10)), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, HelperTextLength,
                         ::testing::Values(LengthCase{"AtTheLimit", maxTextLength, true},
                                           LengthCase{"OnePastTheLimit", maxTextLength + 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm::native::testing
