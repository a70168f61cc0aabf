// The Windows side of tcp_connection.h that tests and the benchmark look into.
#pragma once

#include <winsock2.h>
#include <mstcpip.h>

#include <functional>

namespace molvera {

// Windows answers a refused SYN by sending it again, so a connection to a
// loopback port where nothing listens is refused only after about 2 s. Before
// connecting to a loopback address the socket therefore asks for no SYN
// retransmission (SIO_TCP_INITIAL_RTO), which makes that refusal immediate.
// A system that does not know the request refuses it; the connection then
// goes on without it. Only loopback: elsewhere a lost SYN must be resent.

// Makes the request on s; true when the system took it.
bool RequestNoSynRetransmissions(SOCKET s);

// Stands in for the system's WSAIoctl of that request, so that tests see its
// parameters and can have it refused; an empty function restores the system's.
using InitialRtoControlForTesting = std::function<bool(SOCKET, const TCP_INITIAL_RTO_PARAMETERS&)>;
void SetInitialRtoControlForTesting(InitialRtoControlForTesting control);

}  // namespace molvera
