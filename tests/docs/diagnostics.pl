#!/usr/bin/perl
# SPDX-License-Identifier: MIT
# diagnostics.pl PAGE_TEXT SOURCE...: every message that the C++ sources print
# is in PAGE_TEXT, the rendered DIAGNOSTICS section of the tool's manual page.
# A message is the format or text that a printing call below is given: string
# literals, a named string constant of the file, or a buffer that the file
# fills with snprintf (its format). A printf conversion stands for any word in
# the page (W, name, 1920). A call whose message is none of these, and a print
# through a stream, is a failure: the check must read every message. Prints
# one line per failure, then "checked N messages".
use strict;
use warnings;

# The printing calls, with the position of the argument that holds the message.
# check_posix is keyjolt's: it hands its message to verr. A write prints when it
# writes to descriptor 1 or 2.
my %message_argument = (
    printf => 0, fprintf => 1, dprintf => 1, puts => 0, fputs => 0, perror => 0, write => 1,
    warn => 0, warnx => 0, vwarn => 0, vwarnx => 0,
    err => 1, errx => 1, verr => 1, verrx => 1, error => 2, syslog => 1,
    check_posix => 1,
);
my $calls = join '|', sort keys %message_argument;
my $string = qr/"(?:[^"\\\n]|\\.)*"/;
my $literals = qr/^\s*((?:$string\s*)+)$/;

my ($page_file, @sources) = @ARGV;
my $page = do { local (@ARGV, $/) = $page_file; <> };
$page =~ s/\s+/ /g;

my (%seen, @failures);

# The text of adjacent string literals, their escapes decoded.
sub literal_text {
    my ($code) = @_;
    my $text = join '', $code =~ /"((?:[^"\\]|\\.)*)"/g;
    my %escape = (n => "\n", t => "\t", '"' => '"', "'" => "'", '\\' => '\\');
    $text =~ s{\\(.)}{$escape{$1} // $1}ge;
    return $text;
}

# Splits the text between a call's parentheses at its top-level commas.
sub arguments {
    my ($text) = @_;
    my @args;
    my ($depth, $current) = (0, '');
    while ($text =~ /\G($string|'(?:[^'\\]|\\.)*'|[()]|,|[^"'(),]+)/g) {
        my $token = $1;
        if ($token eq ',' && $depth == 0) { push @args, $current; $current = ''; next }
        $depth++ if $token eq '(';
        $depth-- if $token eq ')';
        $current .= $token;
    }
    push @args, $current;
    return @args;
}

my $conversion = qr/%%|%[-+ #0]*(?:\d+|\*)?(?:\.(?:\d+|\*))?(?:hh|h|ll|l|j|z|t|L)?[diouxXeEfgGcsp]/;

# Whether a message has text of its own besides conversions.
sub has_fixed_text { return $_[0] =~ s/$conversion//gr =~ /\S/ }

# Checks each line of a message against the page; a line of conversions alone
# (such as "\n%s\n\n") names nothing to look for.
sub check_message {
    my ($where, $text) = @_;
    for my $line (split /\n/, $text) {
        $line =~ s/^\s+|\s+$//g;
        my @parts = split /($conversion)/, $line;
        my ($pattern, $fixed) = ('', '');
        for my $i (0 .. $#parts) {
            if ($i % 2 == 0) {
                $fixed .= $parts[$i];
                $pattern .= join '\s+', map { quotemeta } split /\s+/, $parts[$i], -1;
            } else {
                $pattern .= $parts[$i] eq '%%' ? '%' : '\S+';
            }
        }
        next if $fixed !~ /\S/ || $seen{$line}++;
        next if $page =~ /$pattern/;
        push @failures, "$where prints \"$line\", which the page's DIAGNOSTICS lacks";
    }
}

for my $file (@sources) {
    my $source = do { local (@ARGV, $/) = $file; <> };
    # Comments become blanks of their length, so that offsets keep their lines.
    (my $code = $source) =~ s{(//[^\n]*|/\*.*?\*/)|($string|'(?:[^'\\\n]|\\.)*')}
                             {defined $1 ? $1 =~ s/[^\n]/ /gr : $2}gse;
    my $line_of = sub { 1 + (substr($code, 0, $_[0]) =~ tr/\n//) };

    # NAME = "text" (NAME[] too), and the formats that snprintf puts into buffers.
    my (%constants, %formatted);
    while ($code =~ /\b(\w+)\s*(?:\[\s*\])?\s*=\s*((?:$string\s*)+)[;,]/g) {
        $constants{$1} = literal_text($2);
    }
    while ($code =~ /\bsnprintf\s*\(((?:[^()"]++|$string|\((?1)\))*)\)/g) {
        my ($buffer, undef, $format) = map { s/^\s+|\s+$//gr } arguments($1);
        $formatted{$buffer} = literal_text($format) if defined $format && $format =~ $literals;
    }

    # The function whose body holds offset AT, if it takes "const char* NAME".
    my $function_of = sub {
        my ($name, $at) = @_;
        my ($function, $before) = (undef, substr($code, 0, $at));
        while ($before =~ /\b(\w+)\s*\(([^()]*)\)\s*(?:const\s*|noexcept\s*)*\{/g) {
            $function = [$1, $2] unless $1 =~ /^(?:if|for|while|switch|catch)$/;
        }
        my $takes_it = $function && $function->[1] =~ /\bconst\s+char\s*\*\s*\Q$name\E\s*(?:,|$)/;
        return $takes_it ? $function->[0] : undef;
    };

    while ($code =~ /\b(std::(?:cout|cerr|clog))\b/g) {
        push @failures, "$file:" . $line_of->($-[0]) . " prints through $1, which this check cannot read";
    }
    while ($code =~ /(\S?)\s*\b($calls)\s*\(((?:[^()"']++|$string|'(?:[^'\\]|\\.)*'|\((?3)\))*)\)/g) {
        my ($before, $name, $inside, $at) = ($1, $2, $3, $-[2]);
        # A word before the name (a type, not return or else) makes it a declaration.
        next if $before =~ /\w/ && substr($code, 0, $at) !~ /\b(?:return|else)\s*$/;
        my $where = "$file:" . $line_of->($at);
        my @args = map { s/^\s+|\s+$//gr } arguments($inside);
        next if $name eq 'write' && $args[0] !~ /^(?:STD(?:OUT|ERR)_FILENO|[12])$/;
        my $message = $args[$message_argument{$name}] // '';
        my $text = $message =~ $literals ? literal_text($1) : $constants{$message} // $formatted{$message};
        if (defined $text) {
            check_message($where, $text);
        } elsif (!defined $function_of->($message, $at)) {
            push @failures,
                "$where: ${name}'s message $message is no string literal, constant or snprintf buffer";
        }
        # A named constant among the other arguments is printed too.
        check_message($where, $constants{$_}) for grep { $_ ne $message && exists $constants{$_} } @args;
        # A function that passes its parameter on as the message, or as the
        # whole of it ("%s"), prints its callers' messages: it must be in the
        # table above, whose calls are checked (check_posix passes fmt to verr).
        my $whole = !defined $text || !has_fixed_text($text);
        for my $parameter (grep { $whole && defined $function_of->($_, $at) } @args) {
            my $function = $function_of->($parameter, $at);
            next if exists $message_argument{$function};
            push @failures, "$where: $function passes its $parameter on to $name; add $function "
                          . "to the printing calls of tests/docs/diagnostics.pl";
        }
    }
}
print "$_\n" for @failures;
print "checked ", scalar(keys %seen), " messages\n";
exit(@failures > 0);
