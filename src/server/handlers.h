#pragma once
// The handlers behind the route table; each runs after the guard.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fd {

using Req = httplib::Request;
using Res = httplib::Response;

void handlePage(const Req&, Res&);  // "/" and every unknown path
void handlePing(const Req&, Res&);
void handleBye(const Req&, Res&);
void handleQuit(const Req&, Res&);

}  // namespace fd
