#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "scoped_env.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::base {
namespace {

// A pipe whose read end the test keeps: reading gives EOF exactly when every
// copy of the write end is closed.
struct Pipe {
  UniqueFd read_end;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end.reset(fds[0]);
    write_end = fds[1];
  }
  // True once the write end is closed (EOF); false while it is still open.
  bool writer_closed() const {
    char c;
    return ::read(read_end.get(), &c, 1) == 0;
  }
};

TEST(UniqueFd, ClosesExactlyOnceWhicheverOwnerEndsUpWithIt) {
  {
    Pipe p;
    { UniqueFd fd(p.write_end); }
    EXPECT_TRUE(p.writer_closed());
  }
  {
    Pipe p;
    UniqueFd a(p.write_end);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_FALSE(p.writer_closed());
    UniqueFd c;
    c = std::move(b);
    EXPECT_FALSE(p.writer_closed());
    c = UniqueFd();  // assignment closes what c held
    EXPECT_TRUE(p.writer_closed());
  }
  {
    Pipe p;
    UniqueFd fd(p.write_end);
    fd.reset(p.write_end);  // taking the same descriptor again must not close it
    EXPECT_FALSE(p.writer_closed());
    int raw = fd.release();
    EXPECT_FALSE(fd.valid());
    EXPECT_FALSE(p.writer_closed());
    ::close(raw);
    EXPECT_TRUE(p.writer_closed());
  }
}

TEST(UniqueFd, CloseReportsItsErrorAndLeavesTheOwnerEmpty) {
  Pipe p;
  UniqueFd fd(p.write_end);
  EXPECT_TRUE(fd.close().ok());
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(p.writer_closed());
  EXPECT_TRUE(fd.close().ok());  // nothing held: nothing to fail

  // A number that names no open descriptor: close fails with EBADF.
  int spare = ::dup(p.read_end.get());
  ASSERT_GE(spare, 0);
  ::close(spare);
  UniqueFd stale(spare);
  auto r = stale.close();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EBADF);
  EXPECT_EQ(UniqueFd(-5).get(), -1);
}

TEST(WriteAll, WritesEverythingOrNamesTheError) {
  vumo::testing::TempDir dir;
  auto path = dir.path() / "out";
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  std::string big(1 << 20, 'x');
  big.back() = 'y';
  ASSERT_TRUE(write_all(fd.get(), big).ok());
  ASSERT_TRUE(fd.close().ok());
  std::string back(big.size() + 1, '\0');
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  size_t got = 0;
  for (ssize_t n; (n = ::read(in.get(), back.data() + got, back.size() - got)) > 0;) got += size_t(n);
  back.resize(got);
  EXPECT_EQ(back, big);

  Pipe p;
  UniqueFd w(p.write_end);
  auto wrong_end = write_all(p.read_end.get(), "x");
  ASSERT_FALSE(wrong_end.ok());
  EXPECT_EQ(wrong_end.error(), EBADF);
}

TEST(WriteAll, AVanishedSocketPeerIsAnErrorNotASignal) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd mine(sv[0]);
  ::close(sv[1]);
  // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test program.
  auto r = write_all(mine.get(), "hello", FdKind::Socket);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), EPIPE);
}

}  // namespace
}  // namespace vumo::base
