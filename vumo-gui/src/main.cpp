#include <cstdio>

int main() {
  std::puts("vumo-gui");
  return 0;
}
