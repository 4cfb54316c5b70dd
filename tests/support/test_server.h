#pragma once
// One in-process server with the application's routes, on a free loopback port, shared by
// the HTTP tests of this binary.
namespace fdtest {

int testServerPort();

}  // namespace fdtest
