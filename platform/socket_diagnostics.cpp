/*
 * Decides whether a process holds an established TCP connection on which the peer has already sent
 * data. SocketInodes collects the socket inodes from the process's fd links.
 * ForEachEstablishedSocket dumps the established TCP sockets of one address family over netlink
 * sock_diag and passes each one, with its tcp_info, to a callback. ProcessHasAnsweredConnection
 * runs that dump for IPv4 and IPv6, matching inode and remote port, and checks the received byte
 * count. No state outlives a call.
 */
#include "socket_diagnostics.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace {

// State number used as a bit index into idiag_states, not as a value compared directly.
constexpr unsigned kTcpEstablished = 1;

// The inode numbers of the sockets the process holds open.
std::set<unsigned long> SocketInodes(pid_t pid)
{
    std::set<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return inodes;
    while (dirent* e = readdir(dir)) {
        char target[64];
        // One byte is kept back for the terminating zero written below. Entries that are not
        // links, such as "." and "..", fail here and are skipped.
        ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long inode = 0;
        // Only targets shaped like "socket:[123]" count; pipes and files do not match and add
        // nothing.
        if (std::sscanf(target, "socket:[%lu]", &inode) == 1)
            inodes.insert(inode);
    }
    closedir(dir);
    return inodes;
}

// Asks the kernel for every established TCP socket of one address family, with its
// tcp_info (zeroed where an older kernel gives less). False when it could not be asked.
bool ForEachEstablishedSocket(int family, const std::function<void(const inet_diag_msg&, const tcp_info&, size_t)>& seen)
{
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // idiag_states is a bitmask by state, so the kernel dumps established sockets only.
    message.request.idiag_states = 1u << kTcpEstablished;
    // Extension bits count from 1, hence the minus one; this asks the kernel to attach tcp_info to
    // each reply.
    message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message)) {
        close(fd);
        return false;
    }
    alignas(nlmsghdr) char buffer[32768];
    bool ok = true;
    // A dump can span several datagrams, so reading continues until NLMSG_DONE or NLMSG_ERROR
    // arrives.
    for (bool done = false; !done;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        int left = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                ok = h->nlmsg_type == NLMSG_DONE;
                done = true;
                break;
            }
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            tcp_info info{};
            size_t infoSize = 0;
            // The attributes follow the inet_diag_msg; attrLeft is the bytes after it.
            int attrLeft = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *diag));
            for (auto* a = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(diag) + 1); RTA_OK(a, attrLeft);
                 a = RTA_NEXT(a, attrLeft)) {
                if (a->rta_type == INET_DIAG_INFO) {
                    // A shorter payload from an older kernel leaves the rest of info zeroed, and
                    // infoSize records how much was really filled.
                    infoSize = std::min<size_t>(RTA_PAYLOAD(a), sizeof info);
                    std::memcpy(&info, RTA_DATA(a), infoSize);
                }
            }
            seen(*diag, info, infoSize);
        }
    }
    close(fd);
    return ok;
}

}  // namespace

bool ProcessHasAnsweredConnection(pid_t pid, int port)
{
    const std::set<unsigned long> inodes = SocketInodes(pid);
    if (inodes.empty())
        return false;
    // If infoSize stops before this offset, tcpi_bytes_received was never filled and its zero must
    // not count.
    constexpr size_t kBytesReceivedEnd = offsetof(tcp_info, tcpi_bytes_received) + sizeof(__u64);
    bool answered = false;
    // A family whose dump fails just contributes no match.
    for (int family : {AF_INET, AF_INET6})
        ForEachEstablishedSocket(family, [&](const inet_diag_msg& diag, const tcp_info& info, size_t infoSize) {
            // idiag_dport arrives in network byte order, so it is converted before comparing with
            // port.
            if (inodes.count(diag.idiag_inode) && (port <= 0 || ntohs(diag.id.idiag_dport) == port) &&
                infoSize >= kBytesReceivedEnd && info.tcpi_bytes_received > 0)
                answered = true;
        });
    return answered;
}
