#pragma once
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 in front of a server. It passes every connection until told to
// pass only a few more; the later ones it takes and never answers, as a proxy (or a server
// with no thread free) that holds new connections while it serves the ones it has.
class HoldingProxy {
public:
    HoldingProxy(const std::string& host, int port) : host_(host), port_(port)
    {
        if (pipe2(stop_, O_CLOEXEC) != 0)
            return;
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listen_, 16) != 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        ownPort_ = ntohs(addr.sin_port);
        threads_.emplace_back([this] { Accept(); });
    }
    ~HoldingProxy()
    {
        if (stop_[1] >= 0)
            (void)!write(stop_[1], "x", 1);
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (std::thread& t : threads)
            t.join();
        for (std::thread& t : threads_)  // relays started while the accepting thread ended
            t.join();
        for (int fd : held_)
            close(fd);
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    HoldingProxy(const HoldingProxy&) = delete;
    HoldingProxy& operator=(const HoldingProxy&) = delete;

    int Port() const { return ownPort_; }  // 0 when the port could not be opened
    // Only the next `count` connections are passed on; every later one is held.
    void PassOnly(int count) { passLeft_ = count; }
    int Held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(held_.size());
    }

private:
    void Accept()
    {
        for (;;) {
            pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            std::lock_guard<std::mutex> lock(mutex_);
            if (passLeft_ == 0) {
                held_.push_back(client);
                continue;
            }
            if (passLeft_ > 0)
                --passLeft_;
            int server = ConnectServer();
            if (server < 0) {
                close(client);
                continue;
            }
            threads_.emplace_back([this, client, server] { Relay(client, server); });
        }
    }
    int ConnectServer()
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0)
            return -1;
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
        freeaddrinfo(found);
        return fd;
    }
    // Copies both ways until either side ends or the proxy goes.
    void Relay(int client, int server)
    {
        char buffer[16384];
        for (bool open = true; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 3, -1) < 0)
                continue;
            if (fds[2].revents)
                break;
            for (int i = 0; i < 2 && open; ++i) {
                if (!fds[i].revents)
                    continue;
                ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
                open = n > 0 && write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) == n;
            }
        }
        close(client);
        close(server);
    }

    std::string host_;
    int port_;
    int ownPort_ = 0;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> passLeft_{-1};  // -1: no limit
    mutable std::mutex mutex_;
    std::vector<int> held_;
    std::vector<std::thread> threads_;
};
