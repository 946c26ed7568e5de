/** A reply that uses every kind of block the view draws; used by the tests
 * and the development harness. */
export const SHOWCASE = `# Heading one

A paragraph with **bold**, *italic*, ~~struck~~ text, \`inline code\` and a [link](https://example.com).
Second line of the same paragraph (a hard break).

Inline math $E = mc^2$ and $$a^2 + b^2 = c^2$$ in running text.

$$
\\int_0^1 x^2\\,dx = \\frac{1}{3}
$$

\`\`\`python
def fib(n: int) -> int:
    """Fibonacci."""
    return n if n < 2 else fib(n - 1) + fib(n - 2)  # recursion
\`\`\`

| Name | Value | Note |
|:-----|------:|:----:|
| alpha | 1 | first |
| beta | 22 | *second* |

- item one
- item two
  - nested item
- [x] done task
- [ ] open task

1. first
2. second

> A quotation
> over two lines

Setext heading
--------------

\`\`\`
plain block without a language
\`\`\`

\`\`\`math
\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}
\`\`\`

Bad formula: $\\frac{1}{$ stays as source.

<script>alert(1)</script> and <img src=x> are text.

[bad](javascript:alert(1)) and https://autolink.example.org

![generated](/datainsqlitedb/0b9f1a2e-0000-1000-8000-000000000000)

---

Final paragraph.
`;
