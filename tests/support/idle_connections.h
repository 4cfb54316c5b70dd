#pragma once
// Many idle connections, as a hostile local program opens them to lock the page out; run
// against the real program of either platform.
namespace fdtest {

// Opens `idle` connections that send nothing, beside one request left in progress. Then a
// GET of the page and a ping answer within a second; the request in progress is finished
// and answered; and the server has closed enough idle connections to stay under its cap.
void expectPageServedPastIdleConnections(int port, int idle);

}  // namespace fdtest
