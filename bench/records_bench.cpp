// Placeholder until the records benchmark lands in this change.
int main() { return 0; }
