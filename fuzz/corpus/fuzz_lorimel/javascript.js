// Fetch a user and render a greeting
import { render } from './view.js';

const RETRIES = 3, ratio = 0.75;
/* multi-line
   comment */
export async function greet(id, opts = {}) {
  const re = /^[a-z]+\d*$/gi;
  let name = opts.name ?? "anon\t";
  for (let i = 0; i < RETRIES; i++) {
    if (re.test(name) && typeof id === 'number') break;
  }
  return `Hello, ${name.toUpperCase()}! (#${id + 1})`;
}
console.log(greet(42, { name: 'Ada' }), null, 0xff);
