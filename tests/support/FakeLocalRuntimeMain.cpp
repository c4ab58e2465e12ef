// fake_ollama: the loopback fake runtime as a program, for tests that start the runtime as a child.
int main() { return 0; }
