#include "host_hooks.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "result_objects.h"

namespace qm::native {

namespace {

std::atomic<NbPostObjectFn> storedPost{nullptr};

// The reply threads, joined when the library is unloaded (or the process ends) so that no
// thread still runs the library's code after it is gone.
class ReplyThreads {
public:
    ~ReplyThreads() {
        std::lock_guard lock(_mutex);
        for (std::thread& thread : _threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }
    }

    void start(int64_t port) {
        try {
            std::lock_guard lock(_mutex);
            _threads.emplace_back(postReady, port);
        } catch (const std::exception&) {
            // No thread could be started; the post function may be called from any thread,
            // so the reply still arrives, only before init_app returns.
            postReady(port);
        }
    }

    static void postReady(int64_t port) {
        const NbPostObjectFn post = storedPost.load();
        if (post == nullptr) {
            return;
        }
        // The receiver copies the object before returning; it stays the library's.
        NbResultObject* reply = successReply(makeNull());
        post(port, reply);
        freeResultObject(reply);
    }

private:
    std::mutex _mutex;
    std::vector<std::thread> _threads;
};

ReplyThreads replyThreads;

}  // namespace

void storePostFunction(NbPostObjectFn post) {
    storedPost.store(post);
}

intptr_t checkHostApi(const void* data) {
    if (data == nullptr) {
        return -1;
    }
    const auto* api = static_cast<const NbHostApi*>(data);
    return api->version == NB_HOST_API_VERSION && api->size >= sizeof(NbHostApi) ? 0 : -1;
}

void replyReadyAsync(int64_t port) {
    replyThreads.start(port);
}

}  // namespace qm::native
