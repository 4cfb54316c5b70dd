#pragma once
// Requests a hostile web page or a careless client sends, with what the server must answer;
// run against the in-process server and against the real program of either platform.
namespace fdtest {

// Each request on a connection of its own: answered at once with the right status, the
// connection closed where HTTP/1.1 requires it, and the server still serving afterwards.
void expectHostileRequestsAnswered(int port);

// Many requests on one connection, then several in one write: all answered, in order, on
// the same connection until the client ends it.
void expectKeepAliveAndPipelining(int port);

// A Range header and every Accept-Encoding on the page, JSON, text and error replies: the
// whole body, uncompressed. Ranges are the file responder's alone.
void expectNoRangesOrCompression(int port);

}  // namespace fdtest
