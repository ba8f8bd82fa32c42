// lunvestra-check [DIR]: one poll cycle over DIR/lunvestra.ini, one line per set.
int main() { return 2; }
