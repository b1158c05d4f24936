#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>

#include "socket_diagnostics.h"

namespace {

// A file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd) { if (fd_ >= 0) close(fd_); fd_ = fd; }
    int Get() const { return fd_; }

private:
    int fd_;
};

struct Loopback {
    const char* name;
    int family;
    const char* address;
};

void PrintTo(const Loopback& where, std::ostream* out) { *out << where.address; }

// A listener on a loopback address with one client connected to it, both in this process.
struct Connection {
    Fd listener, client, server;  // server: the listener's end of the connection
    int port = 0;                 // the listener's, the client's remote port
    int clientPort = 0;           // the client's own, the server end's remote port
};

int PortOf(int fd)
{
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return 0;
    return ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(a).sin6_port);
}

// A listening socket on an ephemeral port of the address; -1 when the family is missing.
int Listen(const Loopback& where)
{
    sockaddr_storage a{};
    socklen_t size = 0;
    if (where.family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(a);
        v4.sin_family = AF_INET;
        size = sizeof v4;
        if (inet_pton(AF_INET, where.address, &v4.sin_addr) != 1)
            return -1;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(a);
        v6.sin6_family = AF_INET6;
        size = sizeof v6;
        if (inet_pton(AF_INET6, where.address, &v6.sin6_addr) != 1)
            return -1;
    }
    int fd = socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// False when the loopback address of the family cannot be listened on (no IPv6 here).
bool Open(const Loopback& where, Connection& c)
{
    c.listener.Reset(Listen(where));
    if (c.listener.Get() < 0)
        return false;
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    EXPECT_EQ(getsockname(c.listener.Get(), reinterpret_cast<sockaddr*>(&a), &size), 0);
    c.port = PortOf(c.listener.Get());
    c.client.Reset(socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(connect(c.client.Get(), reinterpret_cast<sockaddr*>(&a), size), 0) << std::strerror(errno);
    c.server.Reset(accept4(c.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(c.server.Get(), 0) << std::strerror(errno);
    c.clientPort = PortOf(c.client.Get());
    return true;
}

// Sends one byte from one end and waits until the other end has it.
void SendByte(int from, int to)
{
    char byte = 'x';
    ASSERT_EQ(send(from, &byte, 1, 0), 1);
    pollfd p{to, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
}

class SocketDiagnostics : public ::testing::TestWithParam<Loopback> {
protected:
    void SetUp() override
    {
        if (!Open(GetParam(), c_))
            GTEST_SKIP() << "cannot listen on " << GetParam().address;
        ASSERT_FALSE(HasFailure());
    }
    Connection c_;
};

// Only the remote port counts, and only once the peer there has sent something: the
// client's own words do not make its connection answered.
TEST_P(SocketDiagnostics, AConnectionIsAnsweredOnceItsPeerHasSentAByte)
{
    const pid_t self = getpid();
    EXPECT_FALSE(ProcessHasAnsweredConnection(self, c_.port)) << "nothing sent yet";

    SendByte(c_.client.Get(), c_.server.Get());
    EXPECT_FALSE(ProcessHasAnsweredConnection(self, c_.port)) << "only the client has spoken";
    EXPECT_TRUE(ProcessHasAnsweredConnection(self, c_.clientPort)) << "the server's end has heard the client";

    SendByte(c_.server.Get(), c_.client.Get());
    EXPECT_TRUE(ProcessHasAnsweredConnection(self, c_.port));
    EXPECT_TRUE(ProcessHasAnsweredConnection(self, 0)) << "0 stands for any port";

    // What came is counted, not what is still unread.
    char byte;
    ASSERT_EQ(recv(c_.client.Get(), &byte, 1, 0), 1);
    EXPECT_TRUE(ProcessHasAnsweredConnection(self, c_.port));

    // A port nobody is connected to; a listener is no connection.
    Fd other(Listen(GetParam()));
    ASSERT_GE(other.Get(), 0);
    EXPECT_FALSE(ProcessHasAnsweredConnection(self, PortOf(other.Get())));
}

// Another process's connections are not counted, and a missing process holds none.
TEST_P(SocketDiagnostics, OnlyTheConnectionsOfTheGivenProcessCount)
{
    SendByte(c_.server.Get(), c_.client.Get());
    ASSERT_TRUE(ProcessHasAnsweredConnection(getpid(), c_.port));

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        close(c_.client.Get());
        close(c_.server.Get());
        close(c_.listener.Get());
        // Sockets of its own, so that it is asked about at all; Unix ones do not count.
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || write(pair[0], "x", 1) != 1)
            _exit(1);
        char x = 1;
        (void)!write(ready[1], &x, 1);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(ready[1]);
    char x;
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    close(ready[0]);
    EXPECT_FALSE(ProcessHasAnsweredConnection(child, c_.port)) << "the child gave its copies up";
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    for (pid_t missing : {child, pid_t{INT_MAX}, pid_t{-1}})
        EXPECT_FALSE(ProcessHasAnsweredConnection(missing, c_.port)) << "pid " << missing;
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketDiagnostics,
                         ::testing::Values(Loopback{"IPv4", AF_INET, "127.0.0.1"},
                                           Loopback{"IPv6", AF_INET6, "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
