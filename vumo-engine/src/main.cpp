#include <cstdio>

int main() {
  std::puts("[engine] starting headless authoritative server");
  return 0;
}
