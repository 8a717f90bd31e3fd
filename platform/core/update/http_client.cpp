/*
 * Performs blocking GET requests through libcurl and gathers the body in a ResponseBody. http_get
 * sets up one curl handle and a Transfer record that the header and body callbacks share.
 * on_header tracks the Content-Length of each response in a redirect chain. At the first body
 * byte, on_body calls on_head to record the status and length, refuse non-2xx answers or reserve
 * memory; it then appends each chunk and passes it to the request's callbacks. Reasons for
 * stopping early are stored in the Transfer instead of thrown through curl, and after
 * curl_easy_perform returns, http_get turns them, curl's code and the status into the response's
 * transfer status.
 */
#include "http_client.hpp"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>

#include "webshell/build_options.hpp"

namespace webshell::update {

namespace {

// Keeps a huge Content-Length from mapping everything up front: a 10 GiB announcement reserves 4
// GiB, and append grows the rest.
constexpr std::size_t MAX_RESERVE = std::size_t{1} << 32;  // 4 GiB: beyond that, grow as data arrives

ShellError out_of_memory() { return make_error("not enough memory for the response body"); }

// curl_global_init must run once per process before any handle; call_once also makes this safe
// when requests start on several threads.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system's roots and, in test builds, one more certificate. Where curl
// knows the system's hashed certificate folder, roots are looked up there as
// a connection needs them: loading the whole bundle parses every root (over a
// megabyte of memory that stays with the program) for a single request. Test
// builds then add their certificate as the CA file. Without that folder the
// system's bundle and the test certificate are joined in memory once.
void set_trusted_roots(CURL* curl) {
  const std::string test_cert(webshell::build::TEST_TLS_CERT);
  const char* folder = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder);
  // With a folder, the handle keeps the folder for lookups, and CAINFO names the test certificate
  // only when one is built in.
  if (folder != nullptr && *folder != '\0') {
    curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
    curl_easy_setopt(curl, CURLOPT_CAINFO, test_cert.empty() ? nullptr : test_cert.c_str());
    return;
  }
  if (test_cert.empty()) return;
  static std::once_flag once;
  static std::string bundle;
  // Built once, from the first handle's bundle path, and shared by every later request; a missing
  // file contributes nothing. The newline keeps the test certificate's first line from joining the
  // bundle's last.
  std::call_once(once, [curl, &test_cert] {
    const char* system_bundle = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &system_bundle);
    std::string path = system_bundle != nullptr ? system_bundle : "/etc/ssl/certs/ca-certificates.crt";
    std::ifstream system_file(path, std::ios::binary);
    bundle.assign(std::istreambuf_iterator<char>(system_file), {});
    std::ifstream test_file(test_cert, std::ios::binary);
    bundle += '\n';
    bundle.append(std::istreambuf_iterator<char>(test_file), {});
  });
  // CURL_BLOB_NOCOPY makes curl read the bytes in place; that holds because bundle is static and
  // never changes after call_once.
  curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}

// One per http_get call, on its stack; curl hands its address to both callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  HttpResponse* response = nullptr;
  std::optional<std::uint64_t> content_length;  // of the response whose headers arrive
  bool head_seen = false;
  Status stopped;              // why this side ended the transfer early
  std::exception_ptr failure;  // what the request's own callbacks threw
};

bool ieq_prefix(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// Each call gets one header line, CRLF included; returning the full length tells curl to go on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts the headers of a new response (redirects).
  if (line.starts_with("HTTP/")) {
    // Clears a redirect's length so that only the final response's Content-Length reaches on_head.
    t->content_length.reset();
  } else if (ieq_prefix(line, "content-length:")) {
    // 15 is the length of "content-length:"; parse_content_length then trims the spaces and tabs
    // around the value.
    std::string_view value = line.substr(15);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    t->content_length = parse_content_length(value);
  }
  return size * count;
}

// The first body byte belongs to the final response: redirect bodies are not
// handed over when curl follows them.
bool on_head(Transfer* t) {
  // Set before any check, so a refused head is never evaluated twice and http_get knows the status
  // is already recorded.
  t->head_seen = true;
  long status = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->response->status = status;
  t->response->content_length = t->content_length;
  if (t->request->success_body_only && !is_http_success(status)) {
    t->stopped = make_error("the server answered with status " + std::to_string(status));
    return false;
  }
  // A reservation that fails is stored in stopped, so the transfer ends instead of failing later
  // in append.
  if (t->request->reserve_body && t->content_length) {
    t->stopped = t->response->body.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(*t->content_length, MAX_RESERVE)));
  }
  return t->stopped.ok();
}

// Returning fewer bytes than given makes curl abort the transfer; http_get then reports the reason
// stored here rather than curl's write error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Nothing may be thrown through curl: a failure of the callbacks is kept
  // and thrown again once the transfer has ended.
  try {
    if (!t->head_seen && !on_head(t)) return 0;
    t->stopped = t->response->body.append(data, n);
    if (!t->stopped) return 0;
    // on_data runs before on_chunk, so a digest has taken in the chunk by the time progress is
    // reported.
    if (t->request->on_data) t->request->on_data({reinterpret_cast<const std::uint8_t*>(data), n});
    if (t->request->on_chunk) t->request->on_chunk(n, t->response->content_length);
    return n;
  } catch (const std::bad_alloc&) {
    t->stopped = out_of_memory();
    return 0;
  } catch (...) {
    // Kept for http_get, which rethrows it after curl_easy_perform has returned.
    t->failure = std::current_exception();
    return 0;
  }
}

}  // namespace

// The moved-from body is left empty with no mapping, so only one object ever unmaps the block.
ResponseBody::ResponseBody(ResponseBody&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = other.capacity_ = 0;
}

ResponseBody& ResponseBody::operator=(ResponseBody&& other) noexcept {
  if (this != &other) {
    // Unmaps the mapping this body owns before taking over the other's.
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  return *this;
}

ResponseBody::~ResponseBody() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

// Never shrinks. Rounds up to whole pages, e.g. 5000 bytes become 8192 with 4 KiB pages. The first
// block comes from mmap; mremap with MREMAP_MAYMOVE grows it in place or moves the pages without
// copying the data.
Status ResponseBody::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return {};
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
  capacity = (capacity + page - 1) / page * page;
  void* block = data_ == nullptr
                    ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
  if (block == MAP_FAILED) return out_of_memory();
  // Only blocks of at least one 2 MiB huge page get the advice; smaller ones stay on ordinary
  // pages.
  if (capacity >= HUGE_PAGE) ::madvise(block, capacity, MADV_HUGEPAGE);
  data_ = static_cast<char*>(block);
  capacity_ = capacity;
  return {};
}

Status ResponseBody::append(const char* data, std::size_t size) {
  if (size == 0) return {};
  // The written test never overflows, since size_ never exceeds capacity_.
  if (size > capacity_ - size_) {
    // Growth at least doubles, and never goes below 64 KiB: a first 100-byte append reserves 65536
    // bytes, and 70000 bytes on top of that grow it to 135168.
    RETURN_IF_ERROR(reserve(std::max({capacity_ * 2, size_ + size, std::size_t{64} << 10})));
  }
  std::memcpy(data_ + size_, data, size);
  size_ += size;
  return {};
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // More than 20 characters cannot fit, since UINT64_MAX has 20 digits; the overflow check below
  // catches the 20-digit values above it.
  if (value.empty() || value.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying: the new value n*10+digit fits exactly when n <=
    // (UINT64_MAX-digit)/10.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

HttpResponse http_get(const HttpRequest& request) {
  global_init();
  HttpResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    response.transfer = make_error("cannot start an HTTP request");
    return response;
  }
  Transfer transfer;
  transfer.curl = curl.get();
  transfer.request = &request;
  transfer.response = &response;

  curl_slist* headers = nullptr;
  const std::string accept = "Accept: " + request.accept;
  headers = curl_slist_append(headers, accept.c_str());
  // Frees the list on every return, including the rethrow below, just like the handle.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  // Applied to the request and to every redirect, so an https request can follow a redirect to
  // plain http only when allow_plain_http is set.
  const char* protocols = request.allow_plain_http ? "http,https" : "https";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals, which matters because requests run on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A larger buffer means fewer, larger calls of on_body and the request's callbacks.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  set_trusted_roots(c);

  const CURLcode rc = curl_easy_perform(c);
  // on_head never ran when no body byte arrived, as with an empty body or an early failure, so the
  // final status and length are read here.
  if (!transfer.head_seen) {
    // No body: the status is still the final response's.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = status;
    response.content_length = transfer.content_length;
  }
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  // A reason stored by the callbacks takes precedence over curl's code and drops any partial body.
  if (!transfer.stopped) {
    response.body = ResponseBody();
    response.transfer = transfer.stopped;
    return response;
  }
  if (rc != CURLE_OK) {
    response.transfer = make_error(curl_easy_strerror(rc));
  } else if (request.success_body_only && !is_http_success(response.status)) {
    response.transfer = make_error("the server answered with status " + std::to_string(response.status));
  }
  return response;
}

}  // namespace webshell::update
