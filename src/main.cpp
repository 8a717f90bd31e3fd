// The program's entry: everything happens in client::run.
#include "lib.hpp"

int main() {
  client::run();
  return 0;
}
