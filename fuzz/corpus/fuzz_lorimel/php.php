<?php
declare(strict_types=1);

namespace App\Models;

use App\Support\Str;

/**
 * A blog post.
 */
final class Post extends Model implements JsonSerializable
{
    private const LIMIT = 0x20;

    public function __construct(private string $title, protected ?int $views = null) {}

    public function summary(int $len = 40): string
    {
        // trim the title
        $short = substr($this->title, 0, $len);
        return "Post: {$short} ($len)\n" . 'done';
    }
}

$p = new Post('Hello');
echo $p->summary() ?? null;
