#include "support/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace fdtest {

static std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

static std::string dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

RawReply rawRequest(int port, const std::string& request) {
  RawReply r;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return r;
  }
  size_t off = 0;
  while (off < request.size()) {
    ssize_t n = send(s, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += size_t(n);
  }
  // Read until the reply is complete by its own framing, or the server closes.
  std::string all;
  char buf[65536];
  const bool head = request.rfind("HEAD ", 0) == 0;
  auto complete = [&] {
    size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string hdr = lower(all.substr(0, end));
    if (head || hdr.find(" 304 ") != std::string::npos) return true;
    auto cl = hdr.find("\ncontent-length:");
    if (cl != std::string::npos) return all.size() >= end + 4 + std::stoul(hdr.substr(cl + 16));
    if (hdr.find("transfer-encoding: chunked") != std::string::npos)
      return all.size() >= 5 && all.compare(all.size() - 5, 5, "0\r\n\r\n") == 0;
    return false;
  };
  while (!complete()) {
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, size_t(n));
  }
  close(s);
  size_t hdrEnd = all.find("\r\n\r\n");
  if (hdrEnd == std::string::npos) return r;
  std::istringstream hs(all.substr(0, hdrEnd));
  std::string line;
  std::getline(hs, line);
  if (line.size() > 12) r.status = std::stoi(line.substr(9, 3));
  while (std::getline(hs, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    r.headers.emplace(lower(line.substr(0, c)), v);
  }
  r.body = all.substr(hdrEnd + 4);
  if (lower(r.header("transfer-encoding")) == "chunked") r.body = dechunk(r.body);
  return r;
}

RawReply request(int port, const std::string& method, const std::string& target,
                 const std::string& body, bool marker, const std::string& extraHeaders) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nConnection: close\r\n";
  if (marker) req += std::string("X-FD: ") + FD_MARKER + "\r\n";
  req += extraHeaders;
  if (!body.empty() || (method != "GET" && method != "HEAD"))
    req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n";
  req += "\r\n" + body;
  return rawRequest(port, req);
}

}  // namespace fdtest
