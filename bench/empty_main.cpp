// The least a static C++ program costs to start and exit here: the floor of
// every vesk path, timed against /bin/true by bench/run.sh.
int main() {
  return 0;
}
