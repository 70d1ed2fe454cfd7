// Rewrites a VCF as BCF with htslib's own writer, for the Python package's
// tests to read the same sample in both encodings: vcf_to_bcf IN.vcf OUT.bcf
#include <cstdio>

#include <htslib/vcf.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vcf_to_bcf IN.vcf OUT.bcf\n");
        return 2;
    }
    htsFile* in = hts_open(argv[1], "r");
    bcf_hdr_t* header = in != nullptr ? bcf_hdr_read(in) : nullptr;
    htsFile* out = header != nullptr ? hts_open(argv[2], "wb") : nullptr;
    if (out == nullptr || bcf_hdr_write(out, header) != 0) {
        std::fprintf(stderr, "vcf_to_bcf: cannot read %s or write %s\n", argv[1], argv[2]);
        return 1;
    }
    bcf1_t* record = bcf_init();
    int status = 0;
    while ((status = bcf_read(in, header, record)) == 0) {
        if (bcf_write(out, header, record) != 0) return 1;
    }
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    const bool closed = hts_close(out) == 0 && hts_close(in) == 0;
    return status == -1 && closed ? 0 : 1;
}
