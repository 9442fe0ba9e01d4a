// The tarvolen executable: everything happens in the core library.
int main() { return 0; }
