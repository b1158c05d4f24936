#pragma once
#include <sys/types.h>

// Whether the process `pid` holds an established TCP connection (IPv4 or IPv6) to the
// remote port `port` (any remote port when 0 or less) on which the peer has sent at least
// one byte: for a MySQL client, one its server has greeted. Read or not by the process
// makes no difference.
//
// Reads the socket inodes in /proc/<pid>/fd and asks the kernel over netlink
// (NETLINK_SOCK_DIAG, inet_diag with tcp_info) for the established TCP sockets.
//
// False whenever it cannot tell: no such process, its fd folder not readable (another
// user's process), no netlink sock_diag, or a kernel whose tcp_info lacks the bytes
// received. Unix sockets are not looked at.
bool ProcessHasAnsweredConnection(pid_t pid, int port);
