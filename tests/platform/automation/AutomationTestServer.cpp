// The automation test server.
int main()
{
    return 2;
}
