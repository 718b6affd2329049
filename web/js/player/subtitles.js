// A video's subtitle tracks from the server's archive (j.sub): one zlib
// stream holding a line of 33 numbers (the track count, then offsets: the
// labels first, then each track), the labels one a line, and the tracks,
// each a cue index line and then WebVTT. Each track becomes a <track> of
// the video.

const HEAD = 331;

/**
 * The tracks of a video as labels and WebVTT texts; none when it has no
 * archive or the archive cannot be read.
 * @param {string} id @returns {Promise<Array<{label:string, lang:string, vtt:Uint8Array}>>}
 */
export async function subtitleTracks(id) {
  try {
    const res = await fetch(`/j.sub?f=${encodeURIComponent(id)}`);
    if (!res.ok || !res.body || /json/.test(res.headers.get('content-type') || '')) return [];
    const data = new Uint8Array(await new Response(res.body.pipeThrough(new DecompressionStream('deflate'))).arrayBuffer());
    const nums = new TextDecoder().decode(data.subarray(0, HEAD)).split(',').map((x) => parseInt(x, 10));
    const n = Math.min(nums[0] || 0, 31);
    const off = nums.slice(1, 33);
    const end = (/** @type {number} */ k) => (k < 32 && off[k] > 0 ? Math.min(off[k], data.length) : data.length);
    const labels = new TextDecoder().decode(data.subarray(off[0] || HEAD, end(1))).split('\n');
    const out = [];
    for (let t = 0; t < n; t++) {
      const from = off[t + 1];
      if (!(from > 0) || from >= data.length) continue;
      const label = (labels[t] || '').trim() || `Subtitle ${t + 1}`;
      // Each track begins with its cue index line ("total = ..."); a browser
      // reads WebVTT only from its "WEBVTT" line on.
      let vtt = data.subarray(from, end(t + 2));
      const start = new TextDecoder().decode(vtt.subarray(0, 512)).indexOf('WEBVTT');
      if (start < 0) continue;
      vtt = vtt.subarray(new TextEncoder().encode(new TextDecoder().decode(vtt.subarray(0, 512)).slice(0, start)).length);
      out.push({ label, lang: /^[a-z]{2,3}$/i.test(label) ? label.toLowerCase() : '', vtt });
    }
    return out;
  } catch {
    return [];
  }
}

/**
 * Adds the tracks to a video element (the first one showing).
 * @param {HTMLVideoElement} video @param {string} id
 */
export async function addSubtitles(video, id) {
  const tracks = await subtitleTracks(id);
  tracks.forEach((t, n) => {
    const el = document.createElement('track');
    el.kind = 'subtitles';
    el.label = t.label;
    // No srclang: with one the browser shows a second track matching its own language.
    el.src = URL.createObjectURL(new Blob([t.vtt], { type: 'text/vtt' }));
    video.append(el);
  });
  // One track shows at a time: the first, until the viewer picks another.
  // (The browser may turn on a second one by itself as tracks load.)
  let chosen = 0;
  const list = video.textTracks;
  [...list].forEach((t, n) => { t.mode = n === chosen ? 'showing' : 'disabled'; });
  list.addEventListener('change', () => {
    const showing = [...list].flatMap((t, n) => (t.mode === 'showing' ? [n] : []));
    if (showing.length === 1) chosen = showing[0];
    else for (const n of showing) if (n !== chosen) list[n].mode = 'disabled';
  });
  return tracks.length;
}
