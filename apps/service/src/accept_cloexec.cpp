// Connections the HTTP server accepts are close-on-exec, like every other
// descriptor of the service.
//
// cpp-httplib 0.11.4 (Debian 12) makes its listening socket close-on-exec but
// accepts connections with plain accept(2), and its socket-options hook is
// applied to the listening socket only. This definition, linked into the
// executable, takes the place of the C library's accept for the whole
// process (the dynamic linker looks in the executable first), so the library's
// calls get accept4(2) with SOCK_CLOEXEC: the flag is set atomically, with no
// moment in which a program started by another thread could inherit the
// connection.
#include <sys/socket.h>

extern "C" int accept(int listener, sockaddr* __restrict address, socklen_t* __restrict length) {
  return ::accept4(listener, address, length, SOCK_CLOEXEC);
}
