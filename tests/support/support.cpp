// The support library's anchor; the helpers live in the other files here.
