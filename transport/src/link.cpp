#include "vumo/transport/link.hpp"

namespace vumo::transport {

std::pair<std::shared_ptr<MemoryLink>, std::shared_ptr<MemoryLink>> MemoryLink::pair(Duration rtt) {
  auto a_to_b = std::make_shared<Pipe>();
  auto b_to_a = std::make_shared<Pipe>();
  auto closed = std::make_shared<bool>(false);
  std::shared_ptr<MemoryLink> a(new MemoryLink(b_to_a, a_to_b, closed, rtt));
  std::shared_ptr<MemoryLink> b(new MemoryLink(a_to_b, b_to_a, closed, rtt));
  return {a, b};
}

std::vector<SharedBytes> MemoryLink::take_received() {
  std::vector<SharedBytes> out(std::make_move_iterator(in_->begin()), std::make_move_iterator(in_->end()));
  in_->clear();
  return out;
}

void MemoryLink::send(std::vector<uint8_t> packet) {
  if (!*closed_) out_->push_back(SharedBytes(std::move(packet)));
}

}  // namespace vumo::transport
