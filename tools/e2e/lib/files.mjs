// Small files for the attachment flow, written into the flow's home folder.
import fs from 'node:fs';
import path from 'node:path';

// A 24x24 gradient PNG and an 8x8 GIF.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABgAAAAYEAIAAAA/hXbsAAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABmJLR0T///////8JWPfcAAAAB3RJTUUH6gwOBgUvjA+92AAAAHNJREFUSMftlsENwCAMxILUH12i3Z1tYIWwRJHIKzzLBhiJTGCddUmCe0oCmqtVy/FZjTEDqZX4rsaYgXAJ1Q4DOsp2A/rU8s1S1gsqIZyyppZpLYMp4yVE29Q0ZcA9RKs9Dkj7ufabAcEetCAi4r4a458BusNYkq2scC8AAAAldEVYdGRhdGU6Y3JlYXRlADIwMjYtMTItMTRUMDY6MDU6NDcrMDA6MDA7CKLsAAAAJXRFWHRkYXRlOm1vZGlmeQAyMDI2LTEyLTE0VDA2OjA1OjQ3KzAwOjAwSlUaUAAAAABJRU5ErkJggg==',
  'base64',
);
const GIF = Buffer.from('R0lGODlhCAAIAPAAAP8AAAAAACH5BAAAAAAALAAAAAAIAAgAAAIHhI+py+1dAAA7', 'base64');

/** Writes the attachment fixtures under dir; returns their paths and sizes. */
export function writeAttachments(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const image = path.join(dir, 'sunset.png');
  const doc = path.join(dir, 'notes.txt');
  const gif = path.join(dir, 'anim.gif');
  const big = path.join(dir, 'huge.txt');
  fs.writeFileSync(image, PNG);
  fs.writeFileSync(doc, 'Meeting notes\n- ship the release\n- write the changelog\n');
  fs.writeFileSync(gif, GIF);
  // 21 MiB, sparse: over the 20 MB limit without writing it all.
  fs.closeSync(fs.openSync(big, 'w'));
  fs.truncateSync(big, 21 * 1024 * 1024);
  return {
    image,
    doc,
    gif,
    big,
    imageBytes: PNG.length,
    docBytes: fs.statSync(doc).size,
  };
}
