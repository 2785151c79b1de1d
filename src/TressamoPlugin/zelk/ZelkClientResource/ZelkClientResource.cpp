// ZelkClientResource: the client's language resources, one module per
// language (internat\<language id>\ of the client package). It holds no code;
// its version record (hva_module_resources) is what the client reads.
