/* expat's configuration for the win32 build: the features of Debian's own
 * libexpat (XML_DTD, XML_NS, 1024 bytes of context), each defined to 1, since
 * Debian's patches test "#if XML_DTD == 1". Entropy for the hash salt comes
 * from the platform (rand_s), which expat uses on _WIN32 by itself. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1

#define BYTEORDER 1234
#define XML_CONTEXT_BYTES 1024
#define XML_DTD 1
#define XML_NS 1

#endif
