#pragma once

#include <algorithm>
#include <vector>

namespace qzble {

/// Marks the current thread as doing work of one client that `close()` waits for (a connect, a
/// reconnect loop, a session's end handler), so that `close()` called from there does not wait on
/// itself. Scoped; nests.
class ClientThreadMarker {
  public:
    explicit ClientThreadMarker(const void* client) : client_(client) { clients().push_back(client); }
    ~ClientThreadMarker() {
        auto& list = clients();
        if (auto it = std::find(list.rbegin(), list.rend(), client_); it != list.rend())
            list.erase(std::next(it).base());
    }
    ClientThreadMarker(const ClientThreadMarker&) = delete;
    ClientThreadMarker& operator=(const ClientThreadMarker&) = delete;

    static bool isInside(const void* client) {
        const auto& list = clients();
        return std::find(list.begin(), list.end(), client) != list.end();
    }

  private:
    static std::vector<const void*>& clients() {
        thread_local std::vector<const void*> list;
        return list;
    }
    const void* client_;
};

}  // namespace qzble
