// Lower-case letters without "l" and "o", and the digits 2 to 9: nothing to misread.
export const PASSWORD_ALPHABET = "abcdefghijkmnpqrstuvwxyz23456789";
export const PASSWORD_LENGTH = 8;

type RandomFill = (bytes: Uint8Array) => Uint8Array;

const secureFill: RandomFill = (bytes) => crypto.getRandomValues(bytes);

export function generatePassword(fill: RandomFill = secureFill): string {
  // 256 is a multiple of the 32 symbols, so one byte per symbol is uniform.
  const bytes = fill(new Uint8Array(PASSWORD_LENGTH));
  let out = "";
  for (const b of bytes) out += PASSWORD_ALPHABET[b % PASSWORD_ALPHABET.length];
  return out;
}
