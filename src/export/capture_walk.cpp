// The capture walk.
#include "export/capture_walk.h"

#include "dump/walk_impl.h"

// Runs the generic walk with a CaptureWriter over one asset's bytes, having confined the input to
// them, and puts the state's flags back afterwards.
template DumpFailure bundle_extract_data<CaptureWriter>(DumpState &, CaptureWriter &,
                                                        const bundle_TypeInfo *, int64_t);

void capture_asset(DumpState &st, AssetCapture &capture, const bundle_TypeInfo *root,
                   uint32_t start, uint32_t len) {
    InputStream *fd = st.fd;
    // Widened first, so that start plus len cannot wrap at 32 bits.
    const uint64_t end = uint64_t{start} + len;
    const bool confined = st.confined;
    const bool trial = st.trial;
    st.trial = true;
    st.confined = true;
    stream_seek_abs(fd, start);
    stream_set_end(fd, end);
    st.open.clear();
    st.empty_budget = kEmptyElementBudget;
    CaptureWriter w;
    w.begin(&capture);
    const DumpFailure failure = bundle_extract_data(st, w, root, 0);
    // A walk that succeeds but stops short, say at 90 of 100 bytes, also counts as incomplete.
    capture.complete = !failure && stream_position(fd) == end;
    stream_unconfine(fd);
    st.open.clear();
    st.trial = trial;
    st.confined = confined;
}
