#include <cstdio>

int main() {
  std::puts("quenor-cluster");
  return 0;
}
