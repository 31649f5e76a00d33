// The parent's own plain library: it stays static unless the parent asks otherwise.
int ParentWordCount() { return 2; }
